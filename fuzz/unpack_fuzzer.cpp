// PACK_DLL_Decompress on any bytes. Each input has one outcome, worked out
// here apart from the library: result 3 for a file too short to be packed,
// the fatal run-time error 100 when it ends inside the header or table it
// describes, 2 without the magic (no destination in any of these), else
// the destination holds every code that lies wholly within the bit stream
// less its fill bits, and the result is 0 exactly when its checksum is the
// stored one.
#include "crc_kernel.h"
#include "format_model.h"
#include "huffman/tree.h"
#include "reference.h"
#include "target_support.h"

using namespace fuzz;

namespace {

Bytes Decoded(const ModelHeader& model, const uint8_t* stream, size_t size) {
  squeeze::OwnedTree tree(squeeze::TreeFromCounts(model.Counts));
  const squeeze::PUzel root = tree.Root();
  if (root == nullptr) return {};
  if (root->Left == nullptr) return Bytes(root->Weight, root->Symbol);
  const std::string decoded =
      reference::Decode(std::string(stream, stream + size), root, model.FillBits);
  return Bytes(decoded.begin(), decoded.end());
}

// The checksum kernel is checked against the plain form by the unit tests;
// here it only has to be fast for outputs of up to 16 MB.
uint32_t ChecksumOf(const Bytes& bytes) {
  return checksum::Finish(checksum::Update(0xFFFFFFFF, bytes.data(), bytes.size()), true);
}

bool IsTooShort(const uint8_t* data, size_t size) {
  if (size < 15) return true;
  // 15 bytes are a packed file only in the single-value form.
  return size == 15 && !(std::memcmp(data, "KWZ!", 4) == 0 && (data[5] & 0x80) == 0 && data[10] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFiles();
  PutFile("packed", Bytes(data, data + size));
  const Outcome outcome = Run([&] { return PACK_DLL_Decompress(Path("out"), Path("packed")); });
  const Bytes* out = FindFile("out");

  if (IsTooShort(data, size)) {
    FUZZ_CHECK(outcome.Result == SQUEEZE_UNPACK_TOO_SHORT && out == nullptr);
    return 0;
  }
  const std::optional<ModelHeader> model = ReadModelHeader(data, size);
  if (!model) {
    FUZZ_CHECK(!outcome.Result && outcome.FatalStatus == 100 && out == nullptr);
    return 0;
  }
  if (!model->Magic) {
    FUZZ_CHECK(outcome.Result == SQUEEZE_UNPACK_BAD_MAGIC && out == nullptr);
    return 0;
  }
  FUZZ_CHECK(outcome.Result && out != nullptr && OpenHandleCount() == 0);
  const Bytes expected = Decoded(*model, data + model->Length, size - model->Length);
  FUZZ_CHECK(*out == expected);
  const bool verified = ChecksumOf(expected) == model->Checksum;
  FUZZ_CHECK(*outcome.Result == (verified ? SQUEEZE_UNPACK_OK : SQUEEZE_UNPACK_CHECKSUM_MISMATCH));
  return 0;
}
