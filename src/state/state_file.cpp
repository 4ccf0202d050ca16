#include "state/state_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "util/diag.h"
#include "util/text.h"

namespace ddns::state {

namespace {

// One field's value as JSON: a text quoted, a number or a switch as itself.
std::string valueText(const fields::Field& f, const void* record) {
  const void* p = f.get(record);
  switch (f.ops->kind) {
    case fields::Kind::Text: return jsonQuote(*static_cast<const std::string*>(p));
    case fields::Kind::Int: return std::to_string(f.ops->readInt(p));
    case fields::Kind::Bool: return *static_cast<const bool*>(p) ? "true" : "false";
    default: return "null";  // no other kind is kept in the state
  }
}

// A record of a list as one line: {"name": value, ...}, its scalar fields in schema order.
std::string recordLine(const fields::Schema& schema, const void* record) {
  std::string t = "{";
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    const fields::Field& f = schema.fields[i];
    if (i > 0) t += ", ";
    t += jsonQuote(util::lower(f.name)) + ": " + valueText(f, record);
  }
  return t + "}";
}

}  // namespace

std::string jsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': util::appendCodeEscape(out, c); break;
        default:
          if (c < 0x20) util::appendCodeEscape(out, c);
          else out += char(c);
      }
      ++i;
      continue;
    }
    unsigned code = 0;
    const std::size_t n = util::decodeUtf8(s, i, code);
    if (n == 0) {
      util::appendCodeEscape(out, 0xFFFD);  // not UTF-8: written as the replacement character
      ++i;
    } else if (code == 0x2028 || code == 0x2029) {
      util::appendCodeEscape(out, code);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string databaseJsonText(const Database& db) {
  // A list is written only when it holds something, so that a state without one is the
  // same text as before lists were kept.
  std::vector<std::string> members;
  for (const fields::Field& f : Database::schema().fields) {
    const void* p = f.get(&db);
    if (f.ops->kind != fields::Kind::RecordList) {
      members.push_back("\t" + jsonQuote(util::lower(f.name)) + ": " + valueText(f, &db));
      continue;
    }
    const std::size_t n = f.ops->count(p);
    if (n == 0) continue;
    std::string list = "\t" + jsonQuote(util::lower(f.name)) + ": [\n";
    for (std::size_t i = 0; i < n; ++i) {
      list += "\t\t" + recordLine(*f.ops->schema(), f.ops->at(p, i)) + (i + 1 < n ? ",\n" : "\n");
    }
    members.push_back(list + "\t]");
  }
  std::string t = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) t += members[i] + (i + 1 < members.size() ? ",\n" : "\n");
  t += "}";
  return t;
}

namespace {

using util::Fd;

bool pwriteAll(int fd, std::string_view text, off_t at) {
  while (!text.empty()) {
    const ssize_t n = ::pwrite(fd, text.data(), text.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    text.remove_prefix(std::size_t(n));
    at += n;
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Keeps errno across clean-up calls that may change it.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

// What one write works with: the directory, the name in it and what is there now.
struct Target {
  int dir;
  const std::string& name;
  bool exists = false;
  struct stat old {};
};

// Rewrites the file itself, for a directory that takes no new files. It is opened
// without following a link and must still be the file found before. The old text is
// overwritten only once the new one is sure to fit: the part past the old end is
// written first (no space or the file size limit stops it there, and the file is cut
// back), then the rest over the old bytes, which needs no new space. False with errno
// set, or with `changed` set when the name holds another file.
bool writeInPlace(const Target& t, std::string_view text, int extraFlags, bool& changed) {
  // Non-blocking so that a FIFO without a reader fails instead of hanging the run.
  Fd fd(::openat(t.dir, t.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | extraFlags));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!sameFile(st, t.old)) {
    changed = true;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    return util::writeAll(fd.get(), text);  // a device or FIFO takes the text as it comes
  }
  const auto oldSize = static_cast<std::size_t>(st.st_size);
  if (text.size() > oldSize && !pwriteAll(fd.get(), text.substr(oldSize), off_t(oldSize))) {
    const KeepErrno keep;
    (void)::ftruncate(fd.get(), off_t(oldSize));
    return false;
  }
  if (!pwriteAll(fd.get(), text.substr(0, std::min(text.size(), oldSize)), 0)) return false;
  if (text.size() < oldSize && ::ftruncate(fd.get(), off_t(text.size())) != 0) return false;
  return ::fsync(fd.get()) == 0;
}

// The directory refuses new files: only then is the file rewritten in place. Any
// other failure (no space, no free inode, quota, I/O) leaves the old file alone.
bool refusesNewFiles(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Names for the temporary file beside the state file: ".NAME.tmp", and others for
// when that name is taken by something this process cannot remove (a directory,
// another user's file in a sticky directory).
constexpr int kTmpNames = 8;
std::string tmpName(const std::string& base, int i) {
  return "." + base + ".tmp" + (i == 0 ? "" : std::to_string(i));
}

// Runs `attempt` on each temporary name until it does not fail with EEXIST; a name
// that exists is removed once (left over by a run that was killed mid-write) and
// tried again. Returns the name `attempt` took, or "" with errno set.
template <class F>
std::string takeTmpName(int dir, const std::string& base, F attempt) {
  for (int i = 0; i < kTmpNames; ++i) {
    const std::string name = tmpName(base, i);
    for (int tries = 0; tries < 2; ++tries) {
      if (attempt(name)) return name;
      if (errno != EEXIST) return {};
      if (tries > 0 || ::unlinkat(dir, name.c_str(), 0) != 0) break;
    }
  }
  errno = EEXIST;
  return {};
}

// Makes `fd` (already holding the whole text) appear under the target's name in one step.
bool publish(int fd, const Target& t) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const std::string tmp = takeTmpName(t.dir, t.name, [&](const std::string& name) {
    return ::linkat(AT_FDCWD, self.c_str(), t.dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
  if (tmp.empty()) return false;
  if (::renameat(t.dir, tmp.c_str(), t.dir, t.name.c_str()) == 0) return true;
  const KeepErrno keep;
  ::unlinkat(t.dir, tmp.c_str(), 0);
  return false;
}

// Gives the new file the old one's bits and, where the process may, its owner and
// group: root keeps both, another user its own file's group (any group it belongs to).
void keepOwnership(int fd, const struct stat& old) {
  if (::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
  else if (old.st_gid != ::getegid()) (void)::fchown(fd, uid_t(-1), old.st_gid);
  (void)::fchmod(fd, old.st_mode & 07777);  // after chown, which may clear set-id bits
}

// Fills the new file and flushes it; it takes the old file's bits and owner.
bool fill(int fd, const Target& t, std::string_view text) {
  if (t.exists) keepOwnership(fd, t.old);
  if (!util::writeAll(fd, text)) return false;
  return ::fsync(fd) == 0;
}

// No new file could be made (errno says why): only a directory that refuses new
// files gets the existing file rewritten in place.
bool noNewFile(const Target& t, std::string_view text, bool& changed) {
  if (!refusesNewFiles(errno) || !t.exists) return false;
  const int err = errno;
  if (writeInPlace(t, text, 0, changed)) return true;
  if (errno == ENOENT) errno = err;  // deleted meanwhile: the reason is still the directory's
  return false;
}

// The rename is made durable (a directory opened only for the *at calls cannot be synced).
void syncDirectory(int dir) {
  const KeepErrno keep;
  (void)::fsync(dir);
}

// The written file: what the next write must find under the name. It is held open,
// so that its inode number cannot be given to another file while the run goes on.
void remember(Fd& fd, Fd& held) { held = std::move(fd); }

// By an unnamed file, linked in under a temporary name and renamed over the target.
// None when this way is not open here (no unnamed files on this file system, or no
// /proc to link one in by).
std::optional<bool> viaUnnamedFile(const Target& t, std::string_view text, bool& changed, Fd& held) {
  Fd fd(::openat(t.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!fd) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    if (!noNewFile(t, text, changed)) return false;
    return true;  // rewritten in place: the same file as before
  }
  if (!fill(fd.get(), t, text)) return false;  // the old file stays as it was
  if (!publish(fd.get(), t)) {
    if (errno == ENOENT) return std::nullopt;
    return false;
  }
  remember(fd, held);
  syncDirectory(t.dir);
  return true;
}

// By a temporary file beside the target, renamed over it.
bool viaNamedFile(const Target& t, std::string_view text, bool& changed, Fd& held) {
  Fd fd;
  const std::string tmp = takeTmpName(t.dir, t.name, [&](const std::string& name) {
    fd = Fd(::openat(t.dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return bool(fd);
  });
  if (!fd) return noNewFile(t, text, changed);
  const bool done = fill(fd.get(), t, text) && ::renameat(t.dir, tmp.c_str(), t.dir, t.name.c_str()) == 0;
  if (!done) {
    const KeepErrno keep;
    fd.close();
    ::unlinkat(t.dir, tmp.c_str(), 0);  // the old file stays as it was
    return false;
  }
  remember(fd, held);
  syncDirectory(t.dir);
  return true;
}

}  // namespace

StateFile::StateFile(std::string path, InputFile& opened)
    : path_(std::move(path)), dirPath_(opened.dirPath), dir_(std::move(opened.dir)), name_(opened.name) {
  dirError_ = dir_ ? 0 : opened.error;
  if (opened.file) held_ = util::Fd(::fcntl(::fileno(opened.file.get()), F_DUPFD_CLOEXEC, 0));
}

StateFile StateFile::find(const std::string& path) {
  InputFile opened = openInput(path);
  return StateFile(path, opened);
}

StateFile::Written StateFile::write(const Database& db) {
  const std::string text = databaseJsonText(db);
  Written w;
  if (!dir_) {
    w.failure = std::strerror(dirError_ ? dirError_ : EBADF);
    return w;
  }
  // The name must still hold the file this run read or wrote last, or nothing (a
  // state deleted meanwhile is written anew); anything else is not ours to replace.
  Target t{dir_.get(), name_};
  t.exists = ::fstatat(t.dir, name_.c_str(), &t.old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!t.exists && errno != ENOENT) {
    w.failure = std::strerror(errno);
    return w;
  }
  struct stat last;
  const bool known = held_ && ::fstat(held_.get(), &last) == 0;
  if (t.exists && !(known && sameFile(t.old, last))) {
    w.failure = kStateChanged;
    return w;
  }
  bool changed = false;
  if (t.exists && !S_ISREG(t.old.st_mode)) {
    // A device or FIFO is written as it is; renaming over it would replace it.
    w.ok = writeInPlace(t, text, O_NONBLOCK, changed);
  } else if (const std::optional<bool> done = viaUnnamedFile(t, text, changed, held_)) {
    // The whole text goes to a new file beside the target, is flushed, and the file takes
    // the target's name in one step, so that a crash, a kill or a full disk never leaves a
    // cut file. An unnamed file is tried first: it vanishes by itself when the process dies
    // mid-write.
    w.ok = *done;
  } else {
    w.ok = viaNamedFile(t, text, changed, held_);
  }
  if (!w.ok) w.failure = changed ? kStateChanged : std::strerror(errno ? errno : EIO);
  return w;
}

bool saveDatabase(const Database& db, const std::string& databasePath) {
  return StateFile::find(databasePath).write(db).ok;
}

}  // namespace ddns::state
