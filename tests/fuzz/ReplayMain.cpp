// Runs a fuzz target's input function on every file in the folders given (its seeds and the
// inputs of past findings), so that the ordinary test builds replay them: a property the
// target checks that fails ends the program with a trap, and the sanitizers of the build
// in use see every input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> Files;
  for (int I = 1; I < argc; ++I) {
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(argv[I], Error))
      if (Entry.is_regular_file()) Files.push_back(Entry.path());
  }
  std::sort(Files.begin(), Files.end());
  for (const auto& File : Files) {
    std::ifstream In(File, std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::cout << File.filename().string() << std::endl;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
  }
  std::cout << Files.size() << " inputs replayed" << std::endl;
  return Files.empty() ? 1 : 0;
}
