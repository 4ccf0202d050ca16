// Where the tests find the built program.
#include "support/paths.h"

namespace ddns::test {

const char* binaryPath() { return DDNS_BINARY; }

}  // namespace ddns::test
