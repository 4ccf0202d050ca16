#pragma once

namespace ddns::test {

// Absolute path of the built ddns-sync executable.
const char* binaryPath();

}  // namespace ddns::test
