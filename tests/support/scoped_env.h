// Environment variables set (or, for a null value, unset) for one scope; the old
// values come back when it ends. A change of TZ reaches the C library's time
// functions at both ends.
#pragma once

#include <time.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ddns::test {

class ScopedEnv {
 public:
  using Vars = std::vector<std::pair<const char*, const char*>>;

  ScopedEnv(const char* name, const char* value) : ScopedEnv(Vars{{name, value}}) {}
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) : ScopedEnv(Vars(vars)) {}
  explicit ScopedEnv(const Vars& vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
    syncTimeZone();
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    syncTimeZone();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void set(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  void syncTimeZone() const {
    for (const auto& var : saved_) {
      if (var.first == "TZ") ::tzset();
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ddns::test
