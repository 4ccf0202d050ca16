// Where the tests find the program under test, and what runs it.
#include "support/paths.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ddns::test {

// The environment is read again at each call, and a variable that is set but empty counts as
// unset, so the built-in DDNS_BINARY path is used.
const char* binaryPath() {
  const char* named = std::getenv("DDNS_TEST_BINARY");
  return named && *named ? named : DDNS_BINARY;
}

// Split on whitespace only, so quotes don't group: "qemu -L /lib" gives three words. The list is
// built once, at the first call; later changes to the variable have no effect.
const std::vector<std::string>& binaryRunner() {
  static const std::vector<std::string> runner = [] {
    std::vector<std::string> words;
    const char* text = std::getenv("DDNS_TEST_RUNNER");
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  }();
  return runner;
}

std::string notNativeReason() {
  if (binaryRunner().empty()) return "";
  return "the program runs under " + binaryRunner().front() + ", which the kernel sees in its place";
}

namespace {

// Whether the ELF image has a program header of type PT_INTERP; false for what is not ELF.
template <typename Ehdr, typename Phdr>
bool hasInterpreter(const std::string& image) {
  if (image.size() < sizeof(Ehdr)) return false;
  Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    // Steps by the entry size the file declares: with a table at 64 and entries of 56 bytes, entry
    // 2 starts at 176 and the image must hold at least 232 bytes.
    const std::size_t at = std::size_t(header.e_phoff) + std::size_t(i) * header.e_phentsize;
    if (header.e_phentsize < sizeof(Phdr) || at + sizeof(Phdr) > image.size()) return false;
    Phdr program;
    std::memcpy(&program, image.data() + at, sizeof program);
    if (program.p_type == PT_INTERP) return true;
  }
  return false;
}

}  // namespace

bool binaryIsStatic() {
  static const bool isStatic = [] {
    std::ifstream file(binaryPath(), std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // An unreadable file yields an empty image and ends here as not static. The length check also
    // makes image[EI_CLASS] valid below.
    if (image.size() < EI_NIDENT || image.compare(0, SELFMAG, ELFMAG) != 0) return false;
    return image[EI_CLASS] == ELFCLASS64 ? !hasInterpreter<Elf64_Ehdr, Elf64_Phdr>(image)
                                         : !hasInterpreter<Elf32_Ehdr, Elf32_Phdr>(image);
  }();
  return isStatic;
}

}  // namespace ddns::test
