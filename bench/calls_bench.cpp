// Microbenchmarks of one call of each export, as a host makes it, on files
// of 100 bytes, 4 KiB and 64 KiB that the page cache holds: what a call
// costs beyond its bytes (opening, tables, blocks) shows in the small ones.
#include <benchmark/benchmark.h>

#include <squeeze/checksum.h>
#include <squeeze/squeeze.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "generators.h"

namespace {

// Byte values as in text: a geometric spread over printable letters.
std::vector<uint8_t> TextLike(size_t size) {
  const std::string data = test::Geometric(size, 7, 0.12, ' ', '~');
  return std::vector<uint8_t>(data.begin(), data.end());
}

// A managed path string in memory of its own.
struct TPath {
  explicit TPath(const std::string& name)
      : Block((SQUEEZE_PATH_BLOCK_SIZE(name.size()) + 7) / 8),
        Chars(SqueezeMakePath(Block.data(), Block.size() * 8, name.c_str(), SQUEEZE_PATH_CONSTANT)) {}
  std::vector<uint64_t> Block;
  const char* Chars;
};

// A source of `size` text-like bytes, its packed file and a destination
// for unpacking, all in a folder of their own that goes with it.
struct TFiles {
  explicit TFiles(size_t size)
      : Size(size),
        Folder(MakeFolder()),
        Source(Folder + "/source"),
        Packed(Folder + "/packed"),
        Unpacked(Folder + "/unpacked"),
        SourcePath(Source),
        PackedPath(Packed),
        UnpackedPath(Unpacked) {
    const std::vector<uint8_t> data = TextLike(size);
    std::FILE* f = std::fopen(Source.c_str(), "wb");
    Ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    Ok = f != nullptr && std::fclose(f) == 0 && Ok;
    Ok = Ok && PACK_DLL_Compress(PackedPath.Chars, SourcePath.Chars) == SQUEEZE_PACK_OK;
  }
  ~TFiles() {
    for (const std::string* name : {&Source, &Packed, &Unpacked}) std::remove(name->c_str());
    rmdir(Folder.c_str());
  }
  TFiles(const TFiles&) = delete;
  TFiles& operator=(const TFiles&) = delete;

  static std::string MakeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/squeeze-calls-XXXXXX";
    return mkdtemp(folder.data()) != nullptr ? folder : std::string();
  }

  size_t Size;
  std::string Folder, Source, Packed, Unpacked;
  TPath SourcePath, PackedPath, UnpackedPath;
  bool Ok = false;
};

// Runs `call` once per iteration; bytes per second are of the source. A
// call that writes gets a new destination each time, as a host's calls
// mostly do, the old one removed untimed: emptying the same file again
// would time the file system's flush on closing a file replaced by
// truncation (about 150 µs here).
template <typename Call>
void PerCall(benchmark::State& state, Call call, std::string TFiles::*destination = nullptr) {
  const size_t size = static_cast<size_t>(state.range(0));
  TFiles files(size);
  if (!files.Ok) return state.SkipWithError("cannot make the files");
  for (auto _ : state) {
    if (destination != nullptr) {
      state.PauseTiming();
      std::remove((files.*destination).c_str());
      state.ResumeTiming();
    }
    if (!call(files)) return state.SkipWithError("the call failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Compress(benchmark::State& state) {
  PerCall(
      state,
      [](const TFiles& f) {
        return PACK_DLL_Compress(f.PackedPath.Chars, f.SourcePath.Chars) == SQUEEZE_PACK_OK;
      },
      &TFiles::Packed);
}

void Decompress(benchmark::State& state) {
  PerCall(
      state,
      [](const TFiles& f) {
        return PACK_DLL_Decompress(f.UnpackedPath.Chars, f.PackedPath.Chars) == SQUEEZE_UNPACK_OK;
      },
      &TFiles::Unpacked);
}

void ReadHeaderEx(benchmark::State& state) {
  PerCall(state, [](const TFiles& f) {
    TPackInfo info{};
    PACK_DLL_ReadHeaderEx(f.PackedPath.Chars, &info);
    benchmark::DoNotOptimize(info);
    return info.Size == f.Size;
  });
}

void Crc32Calc(benchmark::State& state) {
  PerCall(state, [](const TFiles& f) {
    const uint32_t sum = CRC32_Calc(f.Source.c_str(), 0xFFFFFFFFu, 1);
    benchmark::DoNotOptimize(sum);
    return sum != 0xFFFFFFFFu;
  });
}

void FileSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("bytes")->Arg(100)->Arg(4 << 10)->Arg(64 << 10)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(Compress)->Apply(FileSizes);
BENCHMARK(Decompress)->Apply(FileSizes);
BENCHMARK(ReadHeaderEx)->Apply(FileSizes);
BENCHMARK(Crc32Calc)->Apply(FileSizes);

}  // namespace

BENCHMARK_MAIN();
