/*
 * Handles paths in two ways: cleanPath, directoryOf and fileNameOf look at the text alone, while
 * resolvePath and readExecutablePath ask the file system. resolvePath grows its answer in `dest`
 * one component at a time, splices link targets into the text still to be read, and ends with
 * cleanPath. That order matters, because cleanPath drops the element before a ".." even where it
 * is a link.
 */
#include "util/paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ddns::util {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    const std::string_view el = path.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // A kept ".." is not removed by the next one: "a/../../b" gives "../b". In a rooted path a
      // ".." at the top is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);  // a relative path keeps its leading ".."
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::optional<std::string> resolvePath(std::string_view input) {
  std::string path(input);
  std::size_t volLen = !path.empty() && path[0] == '/' ? 1 : 0;  // the leading "/", if any
  std::string dest = path.substr(0, volLen);
  int linksWalked = 0;
  // Position of the last separator in dest at or after volLen, or -1.
  const auto lastSep = [&] {
    // Signed, so the scan can stop just below volLen: 0 for a rooted path, -1 for a relative one.
    // Callers test for "less than volLen".
    long r = long(dest.size()) - 1;
    while (r >= long(volLen) && dest[std::size_t(r)] != '/') --r;
    return r;
  };
  for (std::size_t start = volLen, end = volLen; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = start;
    while (end < path.size() && path[end] != '/') ++end;
    if (end == start) break;  // only separators were left
    const std::string el = path.substr(start, end - start);
    if (el == ".") continue;
    if (el == "..") {
      // Back up to the previous component, unless there is none or it is a ".."
      // that had to be kept; the final clean-up removes what is left over.
      const long r = lastSep();
      if (r < long(volLen) || dest.substr(std::size_t(r) + 1) == "..") {
        if (dest.size() > volLen) dest += '/';
        dest += "..";
      } else {
        dest.resize(std::size_t(r));
      }
      continue;
    }
    if (dest.size() > volLen && dest.back() != '/') dest += '/';
    dest += el;

    struct stat st;
    if (::lstat(dest.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) {
      // Text after a non-directory fails the call, even if it is just a trailing "/".
      if (!S_ISDIR(st.st_mode) && end < path.size()) return std::nullopt;  // not a directory
      continue;
    }
    // The count also ends links that point at each other in a circle.
    if (++linksWalked > 255) return std::nullopt;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(dest.c_str(), buf, sizeof buf);
    // readlink cuts a long target without an error, so a completely filled buffer counts as a
    // failure.
    if (n < 0 || std::size_t(n) >= sizeof buf) return std::nullopt;
    const std::string link(buf, std::size_t(n));
    // The target takes the link's place before the unread rest. With "a/l/c" and l pointing to
    // "d", path becomes "d/c", dest shrinks to "a", and the scan restarts at 0 to reach "a/d/c".
    path = link + path.substr(end);
    if (!link.empty() && link[0] == '/') {
      dest = "/";
      volLen = 1;
      end = 1;
    } else {
      // A relative link replaces the last component of what was resolved so far.
      const long r = lastSep();
      dest.resize(r < long(volLen) ? volLen : std::size_t(r));
      end = 0;
    }
  }
  return cleanPath(dest);
}

ExecutablePath readExecutablePath() {
  ExecutablePath e;
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0 || std::size_t(n) >= sizeof buf) {
    // errno is taken before the string work below can change it; a filled buffer sets none, so
    // ENAMETOOLONG stands for it.
    const int err = n < 0 ? errno : ENAMETOOLONG;
    e.error = std::string("readlink /proc/self/exe: ") + std::strerror(err);
  } else {
    e.path.emplace(buf, std::size_t(n));
  }
  return e;
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Cutting at position 0 would give an empty string instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace ddns::util
