// Replays inputs through a fuzz target once each, the way libFuzzer runs a
// corpus, so that the checked-in seeds run as an ordinary test under any
// compiler. Arguments: corpus directories (every regular file in them, in name
// order) or single files. A finding aborts inside the target; the name of the
// input being run is printed first, so the log shows which one it was.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs an argument names; empty with `error` set when there are none.
std::vector<fs::path> inputsOf(const fs::path& arg, std::string& error) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(arg, ec)) {
    for (fs::directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) error = "cannot list " + arg.string() + ": " + ec.message();
    else if (files.empty()) error = "no inputs in " + arg.string();
    std::sort(files.begin(), files.end());
  } else if (fs::is_regular_file(arg, ec)) {
    files.push_back(arg);
  } else {
    error = "no such corpus or input: " + arg.string();
  }
  return files;
}

// The file's bytes in a buffer of exactly their size, so that a read past the
// end is caught by AddressSanitizer.
bool readInput(const fs::path& path, std::unique_ptr<std::uint8_t[]>& data, std::size_t& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  size = bytes.size();
  data.reset(new std::uint8_t[size]);
  std::copy(bytes.begin(), bytes.end(), data.get());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    std::string error;
    const std::vector<fs::path> files = inputsOf(argv[i], error);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    for (const fs::path& file : files) {
      std::unique_ptr<std::uint8_t[]> data;
      std::size_t size = 0;
      if (!readInput(file, data, size)) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      std::fprintf(stderr, "running %s (%zu bytes)\n", file.c_str(), size);
      LLVMFuzzerTestOneInput(data.get(), size);
      ++ran;
    }
  }
  std::printf("%zu inputs ran without a finding\n", ran);
  return 0;
}
