#include "state/credentials.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "state/input_file.h"
#include "util/text.h"

namespace ddns::state {
namespace {

bool isDirectory(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One credential file: its content, none when it does not exist, or why it cannot be used.
struct CredentialFile {
  std::optional<std::string> content;
  std::string reason;  // "" when usable or absent
};

// Why a credential's text (less its line break) is not a key: "" when it is one.
// A control character is one of C0, DEL or C1 (U+0080 to U+009F, U+0085 among them).
std::string textFault(std::string_view text) {
  bool control = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      control = control || c < 0x20 || c == 0x7f;
      ++i;
      continue;
    }
    unsigned code = 0;
    const std::size_t n = util::decodeUtf8(text, i, code);
    if (n == 0) return "not UTF-8 text";
    control = control || code <= 0x9f;
    i += n;
  }
  if (text.starts_with("\xef\xbb\xbf")) return "begins with a byte order mark";
  if (control) return "holds control characters";
  return "";
}

CredentialFile readCredentialFile(const std::string& path) {
  CredentialFile result;
  // Opened as config.json is: never waiting on a FIFO, and as root through no other user's link.
  const InputFile in = openInput(path);
  if (!in.file) {
    // Only a name that is not there at all leaves config.json's member in force: a link
    // that leads nowhere is a credential put in place that went missing.
    if (in.error != ENOENT) result.reason = in.failure;
    else if (in.viaLink) result.reason = "dangling symbolic link";
    return result;
  }
  if (in.special || !S_ISREG(in.st.st_mode)) {
    result.reason = "not a regular file";
    return result;
  }
  // One byte past the bound tells a file that is too large, also one that grows while read.
  std::string text(kMaxCredentialBytes + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), in.file.get()));
  if (std::ferror(in.file.get())) {
    result.reason = std::strerror(errno);
    return result;
  }
  if (text.size() > kMaxCredentialBytes) {
    result.reason = "larger than " + std::to_string(kMaxCredentialBytes) + " bytes";
    return result;
  }
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  } else if (text.ends_with('\n')) {
    text.pop_back();
  }
  if (text.empty()) {
    result.reason = "empty";
    return result;
  }
  result.reason = textFault(text);
  if (result.reason.empty()) result.content = std::move(text);
  return result;
}

}  // namespace

Credentials readCredentials(const std::string& directory) {
  Credentials credentials;
  if (!isDirectory(directory)) return credentials;
  struct Entry {
    const char* name;
    std::optional<std::string>& value;
  };
  for (const Entry& entry : {Entry{"appsecret", credentials.secret}, Entry{"appid", credentials.id}}) {
    CredentialFile file = readCredentialFile(directory + "/" + entry.name);
    if (!file.reason.empty()) {
      credentials.failure = std::string("credential ") + entry.name + ": " + file.reason;
      credentials.secret.reset();
      credentials.id.reset();
      return credentials;
    }
    entry.value = std::move(file.content);
  }
  return credentials;
}

KeySources applyCredentials(const Credentials& credentials, Config& conf) {
  KeySources sources;
  sources.configHoldsSecret = !conf.AppSecret.empty();
  if (credentials.secret) {
    conf.AppSecret = *credentials.secret;
    sources.secretFromCredential = true;
  }
  if (credentials.id) {
    conf.AppId = *credentials.id;
    sources.idFromCredential = true;
  }
  return sources;
}

}  // namespace ddns::state
