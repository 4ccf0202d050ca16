#include "state/credentials.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/input_file.h"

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

CredentialFile readCredentialFile(const std::string& path) {
  CredentialFile result;
  // Opened as config.json is: never waiting on a FIFO, and as root through no other user's link.
  const InputFile in = openInput(path);
  if (!in.file) {
    if (in.error != ENOENT) result.reason = in.failure;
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
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      result.reason = "holds control characters";
      return result;
    }
  }
  result.content = std::move(text);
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
