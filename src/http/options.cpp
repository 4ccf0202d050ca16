/*
 * Keeps one process-wide option name, written by failOptionForTests and compared by each
 * OptionSetter before it calls libcurl; while the name is empty, no option is refused here.
 */
#include "http/options.h"

#include <utility>

namespace ddns::http {
namespace {

std::string& failingOption() {
  static std::string name;
  return name;
}

}  // namespace

bool OptionSetter::failsForTests(const char* name) {
  const std::string& failing = failingOption();
  return !failing.empty() && failing == name;
}

std::string OptionSetter::cannotSet(const char* name, const char* text) {
  return std::string("cannot set ") + name + ": " + text;
}

void failOptionForTests(std::string name) { failingOption() = std::move(name); }

}  // namespace ddns::http
