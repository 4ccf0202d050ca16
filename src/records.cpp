#include "records.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/diag.h"

namespace ddns {

using fields::field;

const fields::Schema& Config::schema() {
  static const fields::Schema s{"Config",
                                {field<&Config::AppId>("AppId"),
                                 field<&Config::AppSecret>("AppSecret"),
                                 field<&Config::Domain>("Domain"),
                                 field<&Config::Key>("Key"),
                                 field<&Config::Loop>("Loop"),
                                 field<&Config::Sleep>("Sleep"),
                                 field<&Config::Ipv4>("Ipv4"),
                                 field<&Config::Ipv6>("Ipv6"),
                                 field<&Config::LogTime>("LogTime"),
                                 field<&Config::Ipv4Host>("Ipv4Host"),
                                 field<&Config::Ipv6Host>("Ipv6Host")}};
  return s;
}

const fields::Schema& Database::schema() {
  static const fields::Schema s{"Database",
                                {field<&Database::Ipv4>("Ipv4"),
                                 field<&Database::Ipv4RecordId>("Ipv4RecordId"),
                                 field<&Database::Ipv6>("Ipv6"),
                                 field<&Database::Ipv6RecordId>("Ipv6RecordId"),
                                 field<&Database::LastTime>("LastTime")}};
  return s;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;  // no surrogates
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

void appendEscape(std::string& out, unsigned code) {
  static const char hex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xF];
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
        case '<': case '>': case '&': appendEscape(out, c); break;
        default:
          if (c < 0x20) appendEscape(out, c);
          else out += char(c);
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(s, i);
    if (n == 0) {
      appendEscape(out, 0xFFFD);  // not UTF-8: written as the replacement character
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      appendEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 3;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::string databaseJsonText(const Database& db) {
  std::string t = "{\n";
  t += "\t\"ipv4\": " + jsonQuote(db.Ipv4) + ",\n";
  t += "\t\"ipv4recordid\": " + jsonQuote(db.Ipv4RecordId) + ",\n";
  t += "\t\"ipv6\": " + jsonQuote(db.Ipv6) + ",\n";
  t += "\t\"ipv6recordid\": " + jsonQuote(db.Ipv6RecordId) + ",\n";
  t += "\t\"lasttime\": " + jsonQuote(db.LastTime) + "\n";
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

std::string dirOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at; that file itself may not exist.
std::string finalTarget(std::string path) {
  for (int links = 0; links < 255; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0 || std::size_t(n) >= sizeof buf) return path;
    std::string link(buf, std::size_t(n));
    path = link.starts_with('/') ? link : dirOf(path) + "/" + link;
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

}  // namespace

bool writeToJsonFile(Database db, const std::string& sDatabasePath) {
  const std::string text = databaseJsonText(db);
  const std::string path = finalTarget(sDatabasePath);

  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or FIFO is written as it is; renaming over it would replace it.
    return writeInPlace(path, text, O_NONBLOCK);
  }

  // Write the whole text to a new file beside the target, flush it, and rename it
  // over the target, so that a crash, a kill or a full disk never leaves a cut file.
  // An unnamed temporary file vanishes by itself when the process dies mid-write.
  const std::string dir = dirOf(path);
  const std::string base = baseOf(path);
  for (const bool named : {false, true}) {
    std::string tmpPath;
    Fd fd;
    if (named) {
      tmpPath = takeTmpName(dir, base, [&](const std::string& name) {
        fd = Fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        return bool(fd);
      });
    } else {
      fd = Fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    }
    if (!fd) {
      if (!named && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) continue;
      return refusesNewFiles(errno) && writeInPlace(path, text, 0);
    }
    if (exists) keepOwnership(fd.get(), st);
    if (!util::writeAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
      fd.close();
      if (named) ::unlink(tmpPath.c_str());
      return false;  // the old file stays as it was
    }
    bool done;
    if (named) {
      done = fd.close() && ::rename(tmpPath.c_str(), path.c_str()) == 0;
      if (!done) ::unlink(tmpPath.c_str());
    } else {
      done = publish(fd.get(), dir, base, path);
      // Without /proc an unnamed file cannot be linked in: go the named way.
      if (!done && errno == ENOENT) continue;
    }
    if (done) {
      Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (d) (void)::fsync(d.get());
    }
    return done;
  }
  return false;
}

}  // namespace ddns
