// corpus: makes the benchmark's input files and measures them.
//
//     corpus files SIZE OUT     concatenates the files named on standard
//                               input (one per line), cycling when short
//     corpus skewed SIZE OUT    geometric byte values: few common, a long tail
//     corpus random SIZE OUT    uniform random bytes
//     corpus repeat SIZE OUT    one byte value
//     corpus base64 SIZE OUT    random bytes in base64, no line breaks: 64
//                               values whose codes all have 6 bits
//     corpus tree COUNT MAX OUT copies COUNT of the regular files named on
//                               standard input (one per line, sorted) of at
//                               most MAX bytes, evenly spread over the list,
//                               into the new folder OUT, 100 to a subfolder
//     corpus entropy FILE       prints the order-0 entropy in bits per byte
//
// The generated files are the same on every run (fixed seeds); a tree is
// the same for the same list of files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kChunk = 1 << 20;

std::vector<std::string> NamesOnInput() {
  std::vector<std::string> names;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

// The output goes in whole chunks, as the generated files' does: a file
// written in small pieces is held by the page cache in small pages, which
// read back markedly slower (1.8 times here), and every read of the
// benchmark would pay for how the corpus happened to be written.
bool AppendFiles(std::ofstream& out, uint64_t size) {
  const std::vector<std::string> names = NamesOnInput();
  std::vector<char> chunk(kChunk);
  size_t filled = 0;
  uint64_t written = 0;  // read into the chunk so far
  bool progress = true;
  while (written < size && progress) {
    progress = false;
    for (const std::string& name : names) {
      std::ifstream in(name, std::ios::binary);
      while (written < size && in) {
        in.read(chunk.data() + filled,
                static_cast<std::streamsize>(std::min<uint64_t>(kChunk - filled, size - written)));
        const auto got = static_cast<size_t>(in.gcount());
        filled += got;
        written += got;
        progress |= got > 0;
        if (filled == kChunk) {
          out.write(chunk.data(), static_cast<std::streamsize>(filled));
          filled = 0;
        }
      }
      if (written >= size) break;
    }
  }
  out.write(chunk.data(), static_cast<std::streamsize>(filled));
  return written == size;
}

template <typename Next>
void Generate(std::ofstream& out, uint64_t size, Next next) {
  std::vector<char> buffer(kChunk);
  for (uint64_t left = size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(next());
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// The base64 digit of the low 6 bits.
char Base64Digit(uint64_t sixBits) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return kDigits[sixBits & 63];
}

// The regular files of at most `most` bytes among `names`, in their order.
std::vector<std::string> SmallFiles(const std::vector<std::string>& names, uint64_t most) {
  std::vector<std::string> small;
  for (const std::string& name : names) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(name, error);
    if (error || !std::filesystem::is_regular_file(status)) continue;
    const uint64_t size = std::filesystem::file_size(name, error);
    if (!error && size <= most) small.push_back(name);
  }
  return small;
}

// Copies `count` files picked at an even stride (the first of each stretch)
// so that every part of the sorted list, and so every kind of file, has
// its share.
int MakeTree(size_t count, uint64_t most, const std::filesystem::path& out) {
  const std::vector<std::string> files = SmallFiles(NamesOnInput(), most);
  if (files.size() < count) {
    std::fprintf(stderr, "corpus: only %zu files of at most %llu bytes\n", files.size(),
                 static_cast<unsigned long long>(most));
    return 1;
  }
  std::error_code error;
  if (!std::filesystem::create_directory(out, error)) {
    std::fprintf(stderr, "corpus: cannot make the new folder %s\n", out.c_str());
    return 1;
  }
  std::vector<char> bytes;
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = files[i * files.size() / count];
    std::ifstream in(name, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    char folder[32], file[32];
    std::snprintf(folder, sizeof folder, "%03zu", i / 100);
    std::snprintf(file, sizeof file, "%05zu-", i);
    const std::filesystem::path dir = out / folder;
    std::filesystem::create_directory(dir, error);
    std::ofstream copy(dir / (file + std::filesystem::path(name).filename().string()),
                       std::ios::binary);
    copy.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in || !copy) {
      std::fprintf(stderr, "corpus: cannot copy %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}

int Entropy(const char* name) {
  std::ifstream in(name, std::ios::binary);
  uint64_t counts[256] = {};
  std::vector<char> buffer(kChunk);
  uint64_t total = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < got; ++i) ++counts[static_cast<unsigned char>(buffer[i])];
    total += got;
  }
  double bits = 0;
  for (uint64_t c : counts)
    if (c != 0)
      bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(total));
  std::printf("%.4f\n", total ? bits / static_cast<double>(total) : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "entropy") return Entropy(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "tree")
    return MakeTree(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10),
                    argv[4]);
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: %s files|skewed|random|repeat|base64 SIZE OUT | tree COUNT MAX OUT |"
                 " entropy FILE\n",
                 argv[0]);
    return 64;
  }
  const std::string kind = argv[1];
  const uint64_t size = std::strtoull(argv[2], nullptr, 10);
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(20261222);
  if (kind == "files") {
    if (!AppendFiles(out, size)) {
      std::fprintf(stderr, "%s: the files hold too few bytes\n", argv[0]);
      return 1;
    }
  } else if (kind == "skewed") {
    std::geometric_distribution<int> geometric(0.2);
    Generate(out, size, [&] { return std::min(geometric(rng), 255); });
  } else if (kind == "random") {
    Generate(out, size, [&] { return rng() >> 56; });
  } else if (kind == "base64") {
    Generate(out, size, [&] { return Base64Digit(rng() >> 58); });
  } else if (kind == "repeat") {
    Generate(out, size, [] { return 'A'; });
  } else {
    std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], kind.c_str());
    return 64;
  }
  out.close();
  return out ? 0 : 1;
}
