// The access key from credential files: a directory (systemd's credentials
// directory of a unit with LoadCredential= or LoadCredentialEncrypted=, or any
// directory named by hand) whose files `appsecret` and `appid` take the place of
// what config.json holds.
#pragma once

#include <optional>
#include <string>

#include "state/records.h"

namespace ddns::state {

// Credential files are read up to this size; a larger one is refused.
inline constexpr std::size_t kMaxCredentialBytes = 4096;

// What the credential directory gave.
struct Credentials {
  std::optional<std::string> secret;  // the content of appsecret, when the file is there
  std::optional<std::string> id;      // the content of appid, likewise
  // When a file is there but cannot be used: "credential NAME: REASON". Never its content.
  std::string failure;
};

// Reads `appsecret` and `appid` from `directory`. A `directory` that is empty or
// names no directory gives no credential, and so does a name that does not exist
// (a symbolic link that leads nowhere is a failure). A file must be a regular file
// of at most kMaxCredentialBytes bytes that, less one trailing LF or CR LF, is not
// empty, is UTF-8 text without a byte order mark at its start, and holds no control
// character (C0, DEL or C1).
Credentials readCredentials(const std::string& directory);

// Where the access key in use came from, for --check.
struct KeySources {
  bool secretFromCredential = false;
  bool idFromCredential = false;
  bool configHoldsSecret = false;  // config.json's own appsecret is not empty
};

// Puts the credentials in place of config.json's access key and says where each came from.
KeySources applyCredentials(const Credentials& credentials, Config& conf);

}  // namespace ddns::state
