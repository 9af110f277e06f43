// The chapter tool on any audio file: the input is the file that it reads
// and rewrites with a fixed chapter list beside it.
#include <cstdint>
#include <fstream>

#include "tests/fuzz/fuzz_support.h"

int owlore_mp4chaps_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = owlore::fuzz::scratch() / "book.m4b";
  owlore::fuzz::write_file(file, data, size);
  std::ofstream(owlore::fuzz::scratch() / "book.chapters.txt") << "00:00:00.000 One\n00:00:01.500 Two\n";
  std::string name = "mp4chaps", flag = "-i", path = file.string();
  char* argv[] = {name.data(), flag.data(), path.data(), nullptr};
  const int rc = owlore_mp4chaps_main(3, argv);
  if (rc != 0 && rc != 1) owlore::fuzz::fail("the tool exits 0 or 1");
  return 0;
}
