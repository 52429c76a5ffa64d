// The export frame: each export holds its path references for the length
// of the call and runs its body on the caller's thread. No exception can
// leave: outside an unwinding frame every failure, a failed allocation
// included (203, RunFatal), is the fatal run-time error.
#include <squeeze/squeeze.h>

#include "file_frames.h"
#include "managed_path.h"
#include "run_error.h"

using namespace squeeze;

extern "C" SQUEEZE_API void SQUEEZE_CALL PACK_DLL_ReadHeaderEx(const char* FileName,
                                                               TPackInfo* Info) {
  THeldPaths held(FileName);
  RunFatal([&] { ReadHeaderInfo(PathOf(FileName), *Info); });
}

extern "C" SQUEEZE_API uint8_t SQUEEZE_CALL PACK_DLL_Decompress(const char* Dest,
                                                                const char* Source) {
  THeldPaths held(Dest, Source);
  return RunFatal([&] { return Decompress(PathOf(Dest), PathOf(Source)); });
}

extern "C" SQUEEZE_API uint8_t SQUEEZE_CALL PACK_DLL_Compress(const char* Dest,
                                                              const char* Source) {
  THeldPaths held(Dest, Source);
  return RunFatal([&] { return Compress(PathOf(Dest), PathOf(Source)); });
}
