// Linked into every test program: a loopback server that cannot start fails the test
// that wanted it.
#include <gtest/gtest.h>

#include <string>

#include "support/loopback_server.h"

namespace {

const bool kReporterSet = [] {
  ddns::test::setStartFailureReporter(
      [](const std::string& reason) { ADD_FAILURE() << "LoopbackServer could not start: " << reason; });
  return true;
}();

}  // namespace
