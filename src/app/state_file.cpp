#include "app/state_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/startup.h"
#include "util/diag.h"
#include "util/text.h"

namespace ddns {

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
  const auto& fieldList = Database::schema().fields;
  std::string t = "{\n";
  for (std::size_t i = 0; i < fieldList.size(); ++i) {
    const fields::Field& f = fieldList[i];
    t += "\t" + jsonQuote(util::lower(f.name)) + ": " + valueText(f, &db);
    t += i + 1 < fieldList.size() ? ",\n" : "\n";
  }
  t += "}";
  return t;
}

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }
  void reset() { close(); }

 private:
  int fd_;
};

// The file a chain of symbolic links ends at; that file itself may not exist.
std::string finalTarget(std::string path) {
  for (int links = 0; links < 255; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0 || std::size_t(n) >= sizeof buf) return path;
    std::string link(buf, std::size_t(n));
    path = link.starts_with('/') ? link : directoryOf(path) + "/" + link;
  }
  return path;
}

bool pwriteAll(int fd, std::string_view text, off_t at) {
  while (!text.empty()) {
    const ssize_t n = ::pwrite(fd, text.data(), text.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(std::size_t(n));
    at += n;
  }
  return true;
}

// Rewrites the file itself, for a directory that takes no new files. The old text
// is overwritten only once the new one is sure to fit: the part past the old end is
// written first (no space or the file size limit stops it there, and the file is cut
// back), then the rest over the old bytes, which needs no new space.
bool writeInPlace(const std::string& path, std::string_view text, int extraFlags) {
  // Non-blocking so that a FIFO without a reader fails instead of hanging the run.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, 0644));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    return util::writeAll(fd.get(), text);  // a device or FIFO takes the text as it comes
  }
  const auto oldSize = static_cast<std::size_t>(st.st_size);
  if (text.size() > oldSize && !pwriteAll(fd.get(), text.substr(oldSize), off_t(oldSize))) {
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
std::string tmpName(const std::string& dir, const std::string& base, int i) {
  return dir + "/." + base + ".tmp" + (i == 0 ? "" : std::to_string(i));
}

// Runs `attempt` on each temporary name until it does not fail with EEXIST; a name
// that exists is removed once (left over by a run that was killed mid-write) and
// tried again. Returns the name `attempt` took, or "" with errno set.
template <class F>
std::string takeTmpName(const std::string& dir, const std::string& base, F attempt) {
  for (int i = 0; i < kTmpNames; ++i) {
    const std::string name = tmpName(dir, base, i);
    for (int tries = 0; tries < 2; ++tries) {
      if (attempt(name)) return name;
      if (errno != EEXIST) return {};
      if (tries > 0 || ::unlink(name.c_str()) != 0) break;
    }
  }
  errno = EEXIST;
  return {};
}

// Makes `fd` (already holding the whole text) appear at `path` in one step.
bool publish(int fd, const std::string& dir, const std::string& base, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const std::string tmp = takeTmpName(dir, base, [&](const std::string& name) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
  if (tmp.empty()) return false;
  if (::rename(tmp.c_str(), path.c_str()) == 0) return true;
  const int err = errno;
  ::unlink(tmp.c_str());
  errno = err;
  return false;
}

// Gives the new file the old one's bits and, where the process may, its owner and
// group: root keeps both, another user its own file's group (any group it belongs to).
void keepOwnership(int fd, const struct stat& old) {
  if (::geteuid() == 0) (void)::fchown(fd, old.st_uid, old.st_gid);
  else if (old.st_gid != ::getegid()) (void)::fchown(fd, uid_t(-1), old.st_gid);
  (void)::fchmod(fd, old.st_mode & 07777);  // after chown, which may clear set-id bits
}

// Where the state goes: the end of the chain of links, and what is there now.
struct Target {
  std::string path;
  std::string dir;
  std::string base;
  bool exists = false;
  struct stat old {};
};

Target targetOf(const std::string& statePath) {
  Target t;
  t.path = finalTarget(statePath);
  t.dir = directoryOf(t.path);
  t.base = fileNameOf(t.path);
  t.exists = ::stat(t.path.c_str(), &t.old) == 0;
  return t;
}

// Fills the new file and flushes it; it takes the old file's bits and owner.
bool fill(int fd, const Target& t, std::string_view text) {
  if (t.exists) keepOwnership(fd, t.old);
  return util::writeAll(fd, text) && ::fsync(fd) == 0;
}

// No new file could be made (errno says why): only a directory that refuses new
// files gets the file rewritten in place.
bool noNewFile(const Target& t, std::string_view text) {
  return refusesNewFiles(errno) && writeInPlace(t.path, text, 0);
}

// The rename is made durable.
void syncDirectory(const std::string& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) (void)::fsync(d.get());
}

// By an unnamed file, linked in under a temporary name and renamed over the target.
// None when this way is not open here (no unnamed files on this file system, or no
// /proc to link one in by).
std::optional<bool> viaUnnamedFile(const Target& t, std::string_view text) {
  Fd fd(::open(t.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (!fd) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return noNewFile(t, text);
  }
  if (!fill(fd.get(), t, text)) return false;  // the old file stays as it was
  if (!publish(fd.get(), t.dir, t.base, t.path)) {
    if (errno == ENOENT) return std::nullopt;
    return false;
  }
  syncDirectory(t.dir);
  return true;
}

// By a temporary file beside the target, renamed over it.
bool viaNamedFile(const Target& t, std::string_view text) {
  Fd fd;
  const std::string tmpPath = takeTmpName(t.dir, t.base, [&](const std::string& name) {
    fd = Fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return bool(fd);
  });
  if (!fd) return noNewFile(t, text);
  const bool done = fill(fd.get(), t, text) && fd.close() && ::rename(tmpPath.c_str(), t.path.c_str()) == 0;
  if (!done) {
    fd.close();
    ::unlink(tmpPath.c_str());  // the old file stays as it was
    return false;
  }
  syncDirectory(t.dir);
  return true;
}

}  // namespace

bool writeToJsonFile(const Database& db, const std::string& sDatabasePath) {
  const std::string text = databaseJsonText(db);
  const Target target = targetOf(sDatabasePath);
  if (target.exists && !S_ISREG(target.old.st_mode)) {
    // A device or FIFO is written as it is; renaming over it would replace it.
    return writeInPlace(target.path, text, O_NONBLOCK);
  }
  // The whole text goes to a new file beside the target, is flushed, and the file takes
  // the target's name in one step, so that a crash, a kill or a full disk never leaves a
  // cut file. An unnamed file is tried first: it vanishes by itself when the process dies
  // mid-write.
  if (const std::optional<bool> done = viaUnnamedFile(target, text)) return *done;
  return viaNamedFile(target, text);
}

}  // namespace ddns
