// Writing database.json: its text, made from the state's field list, and the
// write that never leaves a cut file behind.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "state/input_file.h"
#include "state/records.h"
#include "util/fd.h"

namespace ddns::state {

// The exact text of database.json: "{", one line per field of the schema (a tab, the
// field name in lower case, ": ", the value), "}", no final line break.
std::string databaseJsonText(const Database& db);

// A JSON string literal for `s`, with the escapes database.json uses.
std::string jsonQuote(std::string_view s);

// Why a write was refused: the state's name holds another file than the one this
// run read or wrote last (a link, a directory, another file).
inline constexpr char kStateChanged[] = "changed during the run";

// database.json where this run read it: the directory that holds it (the end of its
// chain of links), opened once at the read, and the file last read or written there.
// Every write goes through that directory, and only over that same file, so a name
// swapped for a link during the run never sends the state somewhere else.
class StateFile {
 public:
  // `path` as given, for messages; the directory is taken over from `opened`, as
  // openInput found it, and the file it read is held from now on.
  StateFile(std::string path, InputFile& opened);
  // The state at `path` found as a run finds it, for a write without a run.
  static StateFile find(const std::string& path);

  struct Written {
    bool ok = false;
    std::string failure;  // when not: the system's error text, or kStateChanged
  };
  // Replaces the file with the text of `db` (see the README's "atomic write"); a failed
  // write leaves the old file as it was, and the run goes on with its in-memory state.
  Written write(const Database& db);

  const std::string& path() const { return path_; }
  const std::string& directoryPath() const { return dirPath_; }
  int directory() const { return dir_.get(); }
  const std::string& name() const { return name_; }

 private:
  std::string path_;
  std::string dirPath_;
  util::Fd dir_;
  int dirError_ = 0;  // why the directory could not be opened
  std::string name_;
  // The file last read or written, held open so that its device and inode numbers
  // stay its own: the name must still hold it when the next write comes.
  util::Fd held_;
};

// Writes `db` to the state at `databasePath` (StateFile::find, then write); false when that failed.
bool saveDatabase(const Database& db, const std::string& databasePath);

}  // namespace ddns::state
