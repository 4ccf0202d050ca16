#pragma once

#include <string>
#include <vector>

namespace ddns::test {

// Absolute path of the program under test: the built ddns-sync, or the one that the
// environment variable DDNS_TEST_BINARY names (another build of it, e.g. one for another
// machine).
const char* binaryPath();

// The program that runs the one under test, with its arguments: the words of the
// environment variable DDNS_TEST_RUNNER (e.g. "/usr/bin/qemu-aarch64-static"; the first
// word an absolute path); empty when it runs by itself. runProgram puts it before every
// program named ddns-sync.
const std::vector<std::string>& binaryRunner();

// Why the program under test cannot be watched the way a native one can ("" when it can):
// under a runner, the kernel's view of the process (its memory, its /proc entries,
// resource limits, valgrind) is the runner's.
std::string notNativeReason();

// Whether the program under test is linked statically (an ELF file without an
// interpreter): valgrind cannot replace the allocator of such a program and reports its C
// library's start-up as errors.
bool binaryIsStatic();

}  // namespace ddns::test
