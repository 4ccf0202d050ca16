// The program's exit statuses, as the README lists them.
#pragma once

namespace ddns {

inline constexpr int kExitOk = 0;            // every enabled record holds the address
inline constexpr int kExitNoBaseDir = 1;     // the executable's own path cannot be read
inline constexpr int kExitFileProblem = 2;   // config.json, database.json or a credential file cannot be used
inline constexpr int kExitNotPublished = 3;  // a record is not known to hold the address
// The command line's and the lock's, as sysexits.h numbers them.
inline constexpr int kExitUsage = 64;  // wrong command line
inline constexpr int kExitBusy = 75;   // another run holds the state's lock

}  // namespace ddns
