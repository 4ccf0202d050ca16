#include "http/trust.h"

#include <dirent.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

namespace ddns::http {
namespace {

bool isHashLinkName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i < 8 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (i > 8 && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Looks at the first 65,536 names at most: Debian's directory holds a few hundred, and
// a directory that shows no hash link among so many is taken as one without.
bool dirHasHashLink(const std::string& path) {
  constexpr int kMaxNames = 65536;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  if (!dir) return false;
  int seen = 0;
  while (const dirent* entry = readdir(dir.get())) {
    if (isHashLinkName(entry->d_name)) return true;
    if (++seen >= kMaxNames) break;
  }
  return false;
}

}  // namespace

bool hasHashLinks(const std::string& dirs) {
  std::string_view rest(dirs);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string one(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (!one.empty() && dirHasHashLink(one)) return true;
  }
  return false;
}

Trust chooseTrust(const char* certFile, const char* certDir, const std::string& defaultDir) {
  Trust t;
  const bool dirSet = certDir && *certDir;
  if (dirSet) t.caDir = certDir;
  if (certFile && *certFile) {
    // The file alone, unless SSL_CERT_DIR names directories too: libcurl's built-in
    // directory would otherwise stay on beside it.
    t.caFile = certFile;
    if (!dirSet) t.caDir = "";
    return t;
  }
  const std::string dir = dirSet ? std::string(certDir) : defaultDir;
  if (hasHashLinks(dir)) {
    t.caFile = "";
    t.caDir = dir;
  }
  return t;
}

Trust trustFromEnvironment(const std::string& certFile, const std::string& certDir) {
  return chooseTrust(certFile.c_str(), certDir.c_str(), X509_get_default_cert_dir());
}

void setTrust(OptionSetter& set, const Trust& trust) {
  // libcurl copies the strings; null turns a source off.
  auto source = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
  if (trust.caFile) {
    set.require(DDNS_CURL_OPTION(CURLOPT_CAINFO), source(*trust.caFile));
    set.require(DDNS_CURL_OPTION(CURLOPT_PROXY_CAINFO), source(*trust.caFile));
  }
  if (trust.caDir) {
    set.require(DDNS_CURL_OPTION(CURLOPT_CAPATH), source(*trust.caDir));
    set.require(DDNS_CURL_OPTION(CURLOPT_PROXY_CAPATH), source(*trust.caDir));
  }
}

}  // namespace ddns::http
