// Opening config.json and database.json for reading: the chain of symbolic links
// at the file's name is walked once, the directory that holds its end is opened,
// and the file is opened in that directory without following a link again.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "util/fd.h"

namespace ddns::state {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Why a run as root does not open a file: a link on the way to it belongs to
// another user, who could point it anywhere.
inline constexpr char kForeignLink[] = "symbolic link owned by another user";

struct InputFile {
  File file;             // open for reading; none when the open failed
  int error = 0;         // errno of the failed open (0 for a refusal)
  std::string failure;   // why it failed: the system's error text, or kForeignLink
  bool special = false;  // not a regular file nor a directory: never read
  bool viaLink = false;  // the name is a symbolic link: what was opened (or is missing) is its chain's end
  util::Fd dir;          // the directory that holds the end of the chain of links
  std::string dirPath;   // its path, for messages
  std::string name;      // the file's name in it
  struct stat st {};     // the file opened, when it was
};

// The end of the chain of symbolic links that starts at `path` (that file itself may
// not exist), or none when a run as root meets a link owned by another user on the way.
std::optional<std::string> endOfLinks(std::string path);

// Opens `path` for reading without ever waiting: a FIFO opened for reading blocks
// until a writer comes, so the open does not wait and a FIFO or a device is never
// read (`special`). A run as root follows no link owned by another user than root.
// The directory is opened (and kept) also when the file itself is missing.
InputFile openInput(const std::string& path);

}  // namespace ddns::state
