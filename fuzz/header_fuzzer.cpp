// PACK_DLL_ReadHeaderEx on any bytes: the figures the bytes describe, or the
// fatal run-time error 100 when they end inside the header or table that
// they describe. Only the three fields of the record are written.
#include "packed_model.h"
#include "target_support.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetFiles();
  PutFile("packed", TBytes(data, data + size));
  const std::optional<model::THeader> model = model::ReadHeader(data, size);

  alignas(TPackInfo) unsigned char record[sizeof(TPackInfo)];
  std::memset(record, 0xA5, sizeof record);
  auto* info = reinterpret_cast<TPackInfo*>(record);
  const TOutcome outcome = Run([&] {
    PACK_DLL_ReadHeaderEx(TPath("packed"), info);
    return uint8_t{0};
  });

  if (!model) {
    FUZZ_CHECK(!outcome.Result && outcome.FatalStatus == 100);
    return 0;
  }
  FUZZ_CHECK(outcome.Result && OpenHandleCount() == 0);
  uint32_t distinct = 0, sum = 0;
  for (uint64_t c : model->Counts) {
    distinct += c != 0;
    sum += static_cast<uint32_t>(c);
  }
  FUZZ_CHECK(info->Size == sum);
  FUZZ_CHECK(info->LastSymbol == static_cast<uint8_t>(distinct - 1));
  FUZZ_CHECK(info->FillBits == model->FillBits);
  constexpr size_t kFields = offsetof(TPackInfo, FillBits) + 1;
  for (size_t i = kFields; i < sizeof record; ++i) FUZZ_CHECK(record[i] == 0xA5);
  return 0;
}
