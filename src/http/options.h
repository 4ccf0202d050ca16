// libcurl's options set with their results looked at. A libcurl built without an option
// (a cut-down build, an older library) refuses it; an exchange that depends on it must
// not run on without it.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "http/curl.h"

namespace ddns::http {

// An option with its name, for messages: libcurl's own table of names is left out of the
// small build. Made by DDNS_CURL_OPTION(CURLOPT_NAME), which writes the name once.
template <class Id>
struct NamedOption {
  Id id;
  const char* name;
};
#define DDNS_CURL_OPTION(id) ::ddns::http::NamedOption<decltype(id)>{id, #id}

// Sets easy (CURLOPT_) and multi (CURLMOPT_) options and keeps what failed.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy, CURLM* multi = nullptr) : easy_(easy), multi_(multi) {}

  // An option the exchange cannot go without: one that bounds a time or a size (the
  // callbacks that keep the bounds, and what they are given, included), limits the
  // protocols or the redirects, or concerns TLS, trust or the proxy.
  template <class Id, class T>
  void require(NamedOption<Id> option, T value) {
    if (const char* text = set(option, value); text && failure_.empty()) failure_ = cannotSet(option.name, text);
  }
  // Any other: the exchange goes on without it, and a note says so.
  template <class Id, class T>
  void prefer(NamedOption<Id> option, T value) {
    if (const char* text = set(option, value)) notes_.push_back(cannotSet(option.name, text) + "; going on without it");
  }
  // Tries an option that has a fall-back of its own: whether it was set.
  template <class Id, class T>
  bool attempt(NamedOption<Id> option, T value) {
    return set(option, value) == nullptr;
  }

  // "cannot set CURLOPT_NAME: TEXT" (TEXT: libcurl's) of the first required option
  // that failed, or "".
  const std::string& failure() const { return failure_; }
  // One line for each other option that failed, in order.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  // libcurl's text of the failure, or null when the option is set.
  template <class Id, class T>
  const char* set(NamedOption<Id> option, T value) {
    static_assert(std::is_same_v<Id, CURLoption> || std::is_same_v<Id, CURLMoption>);
    constexpr bool easy = std::is_same_v<Id, CURLoption>;
    if (failsForTests(option.name))
      return easy ? curl_easy_strerror(CURLE_UNKNOWN_OPTION) : curl_multi_strerror(CURLM_UNKNOWN_OPTION);
    const auto passed = asArgument(value);
    if constexpr (easy) {
      const CURLcode code = curl_easy_setopt(easy_, option.id, passed);
      return code == CURLE_OK ? nullptr : curl_easy_strerror(code);
    } else {
      const CURLMcode code = curl_multi_setopt(multi_, option.id, passed);
      return code == CURLM_OK ? nullptr : curl_multi_strerror(code);
    }
  }
  // Whole numbers and libcurl's named values go as the long that libcurl reads (a 64-bit
  // count is none on a 32-bit machine, an enumerator goes as an int).
  template <class T>
  static auto asArgument(T value) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) return static_cast<long>(value);
    else return value;
  }
  static bool failsForTests(const char* name);
  static std::string cannotSet(const char* name, const char* text);

  CURL* easy_;
  CURLM* multi_;
  std::string failure_;
  std::vector<std::string> notes_;
};

// For tests: from now on every client reports the option of this name (e.g.
// "CURLOPT_TIMEOUT_MS") as unknown to libcurl, and leaves it unset; "" ends that.
void failOptionForTests(std::string name);

}  // namespace ddns::http
