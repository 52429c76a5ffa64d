// PACK_DLL_Decompress on any bytes. Each input has one outcome, worked out
// here apart from the library: result 3 for a file too short to be packed,
// the fatal run-time error 100 when it ends inside the header or table it
// describes, 2 without the magic (no destination in any of these), else
// the destination holds every code that lies wholly within the bit stream
// less its fill bits, and the result is 0 exactly when its checksum is the
// stored one. Unpacking the same bytes in memory, into a destination of
// exactly that output, has the same outcome.
#include "memory_frame.h"
#include "oracle.h"
#include "target_support.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFiles();
  PutFile("packed", TBytes(data, data + size));
  const TOutcome outcome = Run([&] { return PACK_DLL_Decompress(TPath("out"), TPath("packed")); });
  const TBytes* out = FindFile("out");

  const model::TUnpacked expected = ExpectedUnpack(data, size);
  switch (expected.Kind) {
    case model::TOutcome::TooShort:
      FUZZ_CHECK(outcome.Result == SQUEEZE_UNPACK_TOO_SHORT && out == nullptr);
      break;
    case model::TOutcome::ShortRead:
      FUZZ_CHECK(!outcome.Result && outcome.FatalStatus == 100 && out == nullptr);
      break;
    case model::TOutcome::BadMagic:
      FUZZ_CHECK(outcome.Result == SQUEEZE_UNPACK_BAD_MAGIC && out == nullptr);
      break;
    case model::TOutcome::Decoded: {
      FUZZ_CHECK(outcome.Result && out != nullptr && OpenHandleCount() == 0);
      FUZZ_CHECK(out->size() == expected.Output.size() &&
                 (out->empty() || std::memcmp(out->data(), expected.Output.data(), out->size()) == 0));
      const bool verified = ChecksumOf(out->data(), out->size()) == expected.Checksum;
      FUZZ_CHECK(*outcome.Result == (verified ? SQUEEZE_UNPACK_OK : SQUEEZE_UNPACK_CHECKSUM_MISMATCH));
      break;
    }
  }

  TBytes room(expected.Output.size());
  size_t written = 0;
  const TOutcome inMemory = Run([&] { return squeeze::UnpackBuffer(room, {data, size}, written); });
  FUZZ_CHECK(inMemory.Result == outcome.Result && inMemory.FatalStatus == outcome.FatalStatus);
  FUZZ_CHECK(out == nullptr ? written == 0 : TBytes(room.begin(), room.begin() + written) == *out);
  return 0;
}
