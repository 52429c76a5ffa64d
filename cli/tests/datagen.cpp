// datagen SIZE SEED: writes SIZE bytes of the tests' random data, the
// bytes that test::RandomBytes(SIZE, SEED) gives, to standard output; the
// tool's cases make their inputs with it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "generators.h"

int main(int argc, char** argv) {
  char* sizeEnd = nullptr;
  char* seedEnd = nullptr;
  const unsigned long long size = argc == 3 ? std::strtoull(argv[1], &sizeEnd, 10) : 0;
  const unsigned long seed = argc == 3 ? std::strtoul(argv[2], &seedEnd, 10) : 0;
  if (argc != 3 || *argv[1] == '\0' || *sizeEnd != '\0' || *argv[2] == '\0' || *seedEnd != '\0') {
    std::fprintf(stderr, "usage: datagen SIZE SEED\n");
    return 2;
  }
  const std::string bytes = test::RandomBytes(size, static_cast<uint32_t>(seed));
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
    std::perror("datagen");
    return 1;
  }
  return 0;
}
