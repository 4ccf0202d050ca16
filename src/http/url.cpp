/*
 * Takes URLs apart with libcurl's parser and gives back either a filled Target or a reason for
 * refusing. normalizedUrl goes through parseTarget first, so only an http or https URL with a host
 * is rewritten. printableOrigin works on the text alone, so it also serves for URLs that do not
 * parse.
 */
#include "http/url.h"


#include "http/curl.h"
#include "util/printable.h"
#include "util/text.h"

namespace ddns::http {

std::string_view trimBlanks(std::string_view s) {
  return util::trimBack(util::trimFront(s, util::kBlanks), util::kBlanksAndLineEnds);
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test must come first: the unsigned difference would wrap for a suffix longer than `s`,
// and substr would throw.
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

namespace {

// A part that is absent and a failed call both come back as "", so callers test for empty.
std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || !raw) return {};
  CurlString owned(raw);
  return std::string(raw);
}

}  // namespace

Target parseTarget(const std::string& url) {
  Target t;
  if (url.empty()) {
    t.reason = "empty URL";
    return t;
  }
  // libcurl's parser is lenient where a URL has no authority: "http:///x" and
  // "http:/x" would name the host "x". Here they have no host.
  if (std::size_t colon = url.find(':'); colon != std::string::npos &&
      url.find_first_of("/?#") > colon &&
      (util::lower(url.substr(0, colon)) == "http" || util::lower(url.substr(0, colon)) == "https")) {
    std::string_view rest = std::string_view(url).substr(colon + 1);
    if (!startsWith(rest, "//") || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' || rest[2] == '#') {
      t.origin = util::lower(url.substr(0, colon)) + "://";
      t.reason = "no host in URL";
      return t;
    }
  }
  UrlPtr u(curl_url());
  if (!u) {
    t.reason = "out of memory";
    return t;
  }
  // The flag lets schemes unknown to libcurl through, so that the scheme check below refuses them
  // with its own reason.
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    t.reason = std::string("invalid URL: ") + curl_url_strerror(rc);
    return t;
  }
  t.scheme = util::lower(urlPart(u.get(), CURLUPART_SCHEME));
  std::string hostAsWritten = urlPart(u.get(), CURLUPART_HOST);
  // Empty unless the URL names a port, so the origin shows one only where it was written.
  std::string explicitPort = urlPart(u.get(), CURLUPART_PORT);
  t.origin = t.scheme + "://" + hostAsWritten + (explicitPort.empty() ? "" : ":" + explicitPort);
  t.query = urlPart(u.get(), CURLUPART_QUERY);
  if (t.scheme != "http" && t.scheme != "https") {
    t.reason = "unsupported protocol scheme \"" + t.scheme + "\"";
    return t;
  }
  if (hostAsWritten.empty()) {
    t.reason = "no host in URL";
    return t;
  }
  t.host = util::lower(hostAsWritten);
  // "[::1]" becomes "::1" here, while the origin keeps the brackets.
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']')
    t.host = t.host.substr(1, t.host.size() - 2);
  t.port = explicitPort.empty() ? (t.scheme == "https" ? "443" : "80") : explicitPort;
  t.ok = true;
  return t;
}

std::string normalizedUrl(const std::string& url) {
  if (!parseTarget(url).ok) return url;
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  // libcurl gives the scheme in lower case, an empty path as "/" and drops a default
  // port on request; the host it keeps as written.
  const std::string host = util::lower(urlPart(u.get(), CURLUPART_HOST));
  if (curl_url_set(u.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return url;
  }
  const std::string normal = urlPart(u.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  return normal.empty() ? url : normal;
}

std::string printableOrigin(std::string_view url) {
  std::string out;
  std::string_view rest = url;
  if (const std::size_t sep = url.find("://"); sep != std::string_view::npos) {
    out = util::lower(url.substr(0, sep)) + "://";
    rest = url.substr(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  out.append(rest.substr(0, rest.find('/')));
  return util::printable(out, 300);
}

}  // namespace ddns::http
