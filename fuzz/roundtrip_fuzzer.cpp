// Packing any bytes gives result 0 and a packed file whose header reports
// them, and unpacking it gives the same bytes and result 0; packing over
// descriptors (small sources from one read, larger ones from two) gives
// the same packed file, and so does packing in memory into a destination of
// the bound, which unpacks in memory to the same bytes. Reads move few
// bytes at a time for some inputs, as reads from pipes do.
#include <algorithm>

#include "core/pack.h"
#include "file_frames.h"
#include "memory_frame.h"
#include "platform/platform.h"
#include "target_support.h"

using namespace fuzz;

namespace {

// squeeze_pack_fd's core over handles of the files in memory.
uint8_t PackOverHandles(const char* dest, const char* source) {
  namespace platform = squeeze::platform;
  platform::TFileHandle in{}, out{};
  platform::TFileFacts facts{};
  FUZZ_CHECK(platform::OpenExisting(source, &in, &facts) == 0);
  FUZZ_CHECK(platform::CreateOrTruncate(dest, &out) == 0);
  const uint8_t result = squeeze::CompressOpen(out, in);
  platform::CloseHandle(out);
  platform::CloseHandle(in);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFiles();
  if (size > 0 && data[0] % 8 == 1) SetReadLimit(1 + data[size / 2] % 16 * 64);
  const TBytes source(data, data + size);
  PutFile("source", source);

  const TOutcome packed = Run([&] { return PACK_DLL_Compress(TPath("packed"), TPath("source")); });
  FUZZ_CHECK(packed.Result == SQUEEZE_PACK_OK && OpenHandleCount() == 0);

  TPackInfo info{};
  const TOutcome header = Run([&] {
    PACK_DLL_ReadHeaderEx(TPath("packed"), &info);
    return uint8_t{0};
  });
  FUZZ_CHECK(header.Result);
  bool present[256] = {};
  for (uint8_t b : source) present[b] = true;
  const auto distinct = std::count(present, present + 256, true);
  FUZZ_CHECK(info.Size == size && info.LastSymbol == static_cast<uint8_t>(distinct - 1));

  const TOutcome packedOver = Run([&] { return PackOverHandles("packed-over", "source"); });
  FUZZ_CHECK(packedOver.Result == SQUEEZE_PACK_OK && OpenHandleCount() == 0);
  FUZZ_CHECK(*FindFile("packed-over") == *FindFile("packed"));

  const TOutcome unpacked = Run([&] { return PACK_DLL_Decompress(TPath("out"), TPath("packed")); });
  FUZZ_CHECK(unpacked.Result == SQUEEZE_UNPACK_OK && OpenHandleCount() == 0);
  FUZZ_CHECK(*FindFile("out") == source);

  TBytes packedInMemory(squeeze::PackBound(size));
  size_t written = 0;
  const TOutcome packedIn = Run([&] { return squeeze::PackBuffer(packedInMemory, source, written); });
  FUZZ_CHECK(packedIn.Result == SQUEEZE_PACK_OK);
  packedInMemory.resize(written);
  FUZZ_CHECK(packedInMemory == *FindFile("packed"));
  TBytes unpackedInMemory(size);
  const TOutcome unpackedIn =
      Run([&] { return squeeze::UnpackBuffer(unpackedInMemory, packedInMemory, written); });
  FUZZ_CHECK(unpackedIn.Result == SQUEEZE_UNPACK_OK && written == size &&
             unpackedInMemory == source);

  // The source itself as destination is refused and left as it was.
  const TOutcome same = Run([&] { return PACK_DLL_Compress(TPath("source"), TPath("source")); });
  FUZZ_CHECK(same.Result == SQUEEZE_PACK_SAME_FILE && *FindFile("source") == source);
  return 0;
}
