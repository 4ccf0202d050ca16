// The floor of the benchmark: the least a program can do for the work of
// ddns-sync's passes, with the same libraries. One easy handle per host, kept
// for the run (so one connection per host), and per pass:
//   - GET the lookup URL; the body is the address;
//   - when it differs from the stored one (and is not empty): one signed
//     DescribeDomainRecords GET that confirms the host's own A record (its id
//     and value, from the first page of 500), and unless the record already
//     holds the address one signed UpdateDomainRecord GET to that id, both with
//     the same parameters, signature (HMAC-SHA1, Base64) and headers as
//     ddns-sync's; an answer of 200 (or the service's refusal of a value the
//     record already holds) counts as done;
//   - after a change, database.json rewritten the durable way ddns-sync does
//     it: a temporary file, fsync, rename over the target, fsync of the
//     directory.
// No configuration file, no JSON library, no proxy or time-out handling, no
// redirects: what is left is the libraries' share of the work. Over https the
// server is verified against SSL_CERT_FILE when set, else against the hashed
// directory (SSL_CERT_DIR, else OpenSSL's default), so that only the roots a
// handshake needs are read.
//
//   floor LOOKUP_URL DNS_ENDPOINT KEY_ID KEY_SECRET DOMAIN RR PASSES STATE_FILE
//
// The state file is read once at start for the stored address and the fields
// that are written back unchanged.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <utility>
#include <vector>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace floorbench {
namespace {

struct EasyDelete {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDelete {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Easy = std::unique_ptr<CURL, EasyDelete>;
using Slist = std::unique_ptr<curl_slist, SlistDelete>;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

size_t append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Query escaping: letters, digits and "-._~" as they are, a space as "+",
// every other byte as %XX.
void escapeInto(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out.push_back(ch);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out += {'%', hex[b >> 4], hex[b & 0x0F]};
    }
  }
}

// The canonical form differs from the query only where the query has "+", "*"
// or "%7E"; escaping that once more gives the string to sign.
std::string stringToSign(std::string_view query) {
  std::string canonical;
  canonical.reserve(query.size() + 16);
  for (std::size_t i = 0; i < query.size(); ++i) {
    if (query[i] == '+') {
      canonical += "%20";
    } else if (query[i] == '*') {
      canonical += "%2A";
    } else if (query.compare(i, 3, "%7E") == 0) {
      canonical += '~';
      i += 2;
    } else {
      canonical += query[i];
    }
  }
  std::string out = "GET&%2F&";
  escapeInto(out, canonical);
  return out;
}

std::string nonce() {
  static constexpr char alphabet[] = "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string out(sizeof bytes, '_');
  for (std::size_t i = 0; i < sizeof bytes; ++i) out[i] = alphabet[bytes[i] % 63];
  return out;
}

std::string timeText(const char* layout, bool utc) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (utc) ::gmtime_r(&now, &tm);
  else ::localtime_r(&now, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, layout, &tm));
}

// The URL of one signed request: the common parameters and `args`, in byte order.
std::string signedUrl(const std::string& endpoint, const std::string& keyId, const std::string& signingKey,
                      const char* action, std::vector<std::pair<const char*, std::string>> params) {
  params.insert(params.end(), {{"AccessKeyId", keyId},
                               {"Action", action},
                               {"Format", "JSON"},
                               {"SignatureMethod", "HMAC-SHA1"},
                               {"SignatureNonce", nonce()},
                               {"SignatureVersion", "1.0"},
                               {"Timestamp", timeText("%Y-%m-%dT%H:%M:%SZ", true)},
                               {"Version", "2015-01-09"}});
  std::sort(params.begin(), params.end(),
            [](const auto& a, const auto& b) { return std::string_view(a.first) < std::string_view(b.first); });
  std::string query;
  query.reserve(384);
  for (const auto& [name, text] : params) {
    if (!query.empty()) query += '&';
    query += name;
    query += '=';
    escapeInto(query, text);
  }
  const std::string toSign = stringToSign(query);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  HMAC(EVP_sha1(), signingKey.data(), static_cast<int>(signingKey.size()),
       reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), digest, &digestLen);
  unsigned char base64[64];
  const int n = EVP_EncodeBlock(base64, digest, static_cast<int>(digestLen));

  std::string url = endpoint;
  url += '?';
  url += query;
  url += "&Signature=";
  escapeInto(url, std::string_view(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(n)));
  return url;
}

// The text of `"key":"value"` in one flat JSON object, or "" (no escapes expected).
std::string_view member(std::string_view object, std::string_view key) {
  std::string mark = "\"";
  mark += key;
  mark += "\":\"";
  const std::size_t at = object.find(mark);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + mark.size();
  const std::size_t end = object.find('"', start);
  return end == std::string_view::npos ? std::string_view() : object.substr(start, end - start);
}

struct Own {
  std::string id, value;
};

// The first record of the answer whose RR is `rr` (letter case aside) and whose type is A.
bool ownRecord(std::string_view body, const std::string& rr, Own& out) {
  const std::size_t list = body.find("\"Record\":[");
  if (list == std::string_view::npos) return false;
  for (std::size_t open = body.find('{', list); open != std::string_view::npos; open = body.find('{', open + 1)) {
    const std::size_t close = body.find('}', open);
    if (close == std::string_view::npos) return false;
    const std::string_view record = body.substr(open, close - open);
    const std::string_view name = member(record, "RR");
    if (member(record, "Type") == "A" && name.size() == rr.size() &&
        ::strncasecmp(name.data(), rr.data(), rr.size()) == 0) {
      out.id = member(record, "RecordId");
      out.value = member(record, "Value");
      return !out.id.empty();
    }
  }
  return false;
}

struct State {
  std::string ipv4, ipv4RecordId, ipv6, ipv6RecordId;
};

// The text of `"key": "value"` in `text`, or "" (the state file never holds escapes).
std::string field(const std::string& text, const std::string& key) {
  const std::string mark = "\"" + key + "\": \"";
  const std::size_t at = text.find(mark);
  if (at == std::string::npos) return {};
  const std::size_t start = at + mark.size();
  const std::size_t end = text.find('"', start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

State readState(const std::string& path) {
  std::string text;
  if (const std::unique_ptr<std::FILE, FileClose> f{std::fopen(path.c_str(), "re")}) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) text.append(buf, n);
  }
  return {field(text, "ipv4"), field(text, "ipv4recordid"), field(text, "ipv6"), field(text, "ipv6recordid")};
}

// The same seven lines as ddns-sync's database.json, written durably.
void writeState(const std::string& path, const State& s) {
  const std::string text = "{\n\t\"ipv4\": \"" + s.ipv4 + "\",\n\t\"ipv4recordid\": \"" + s.ipv4RecordId +
                           "\",\n\t\"ipv6\": \"" + s.ipv6 + "\",\n\t\"ipv6recordid\": \"" + s.ipv6RecordId +
                           "\",\n\t\"lasttime\": \"" + timeText("%Y-%m-%d %H:%M:%S", false) + "\"\n}";
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string tmp = dir + "/.database.json.tmp";
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return;
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd.get()) != 0 || !fd.close() || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return;
  }
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

// A handle for one host: plain HTTP/1.1 GETs, body into `body`, no "Accept".
Easy newHandle(std::string& body, curl_slist* headers) {
  Easy e(curl_easy_init());
  if (!e) return e;
  curl_easy_setopt(e.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &body);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(e.get(), CURLOPT_CAINFO, file);
  } else {
    const char* dir = std::getenv("SSL_CERT_DIR");
    curl_easy_setopt(e.get(), CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e.get(), CURLOPT_CAPATH, dir && *dir ? dir : X509_get_default_cert_dir());
  }
  return e;
}

int run(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: floor LOOKUP_URL DNS_ENDPOINT KEY_ID KEY_SECRET DOMAIN RR PASSES STATE_FILE\n");
    return 2;
  }
  const std::string lookupUrl = argv[1], endpoint = argv[2], keyId = argv[3];
  const std::string signingKey = std::string(argv[4]) + "&";
  const std::string domain = argv[5], rr = argv[6], statePath = argv[8];
  const long passes = std::strtol(argv[7], nullptr, 10);

  State state = readState(statePath);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    std::string lookupBody, dnsBody;
    Slist lookupHeaders(curl_slist_append(nullptr, "Accept:"));
    Slist dnsHeaders(curl_slist_append(nullptr, "Accept:"));
    curl_slist_append(dnsHeaders.get(), "X-Sdk-Client: Tessaro/0.1");
    Easy lookup = newHandle(lookupBody, lookupHeaders.get());
    Easy dns = newHandle(dnsBody, dnsHeaders.get());
    if (!lookup || !dns) return 1;
    curl_easy_setopt(lookup.get(), CURLOPT_URL, lookupUrl.c_str());
    curl_easy_setopt(dns.get(), CURLOPT_USERAGENT, " ");

    for (long pass = 0; pass < passes; ++pass) {
      lookupBody.clear();
      if (curl_easy_perform(lookup.get()) != CURLE_OK) lookupBody.clear();
      if (lookupBody.empty() || lookupBody == state.ipv4) continue;

      // The host's own record, confirmed before the update.
      std::string url = signedUrl(endpoint, keyId, signingKey, "DescribeDomainRecords",
                                  {{"DomainName", domain}, {"PageNumber", "1"}, {"PageSize", "500"},
                                   {"RRKeyWord", rr}, {"TypeKeyWord", "A"}});
      dnsBody.clear();
      curl_easy_setopt(dns.get(), CURLOPT_URL, url.c_str());
      long status = 0;
      if (curl_easy_perform(dns.get()) == CURLE_OK) curl_easy_getinfo(dns.get(), CURLINFO_RESPONSE_CODE, &status);
      Own own;
      if (status != 200 || !ownRecord(dnsBody, rr, own)) {
        std::printf("record lookup failed: status %ld %s\n", status, dnsBody.c_str());
        continue;
      }
      state.ipv4RecordId = own.id;
      bool done = own.value == lookupBody;
      if (!done) {
        url = signedUrl(endpoint, keyId, signingKey, "UpdateDomainRecord",
                        {{"RR", rr}, {"RecordId", own.id}, {"Type", "A"}, {"Value", lookupBody}});
        dnsBody.clear();
        curl_easy_setopt(dns.get(), CURLOPT_URL, url.c_str());
        status = 0;
        if (curl_easy_perform(dns.get()) == CURLE_OK) curl_easy_getinfo(dns.get(), CURLINFO_RESPONSE_CODE, &status);
        done = status == 200 || (status == 400 && dnsBody.find("\"DomainRecordDuplicate\"") != std::string::npos);
      }
      if (!done) {
        std::printf("update failed: status %ld %s\n", status, dnsBody.c_str());
        continue;
      }
      state.ipv4 = lookupBody;
      writeState(statePath, state);
    }
  }
  curl_global_cleanup();
  return 0;
}

}  // namespace
}  // namespace floorbench

int main(int argc, char** argv) { return floorbench::run(argc, argv); }
