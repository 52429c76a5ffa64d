// The loader's entry into squeeze.dll. Loading sets up the per-thread I/O
// result and nothing else: no file is opened, no memory is held for calls.
// When the storage cannot be had, the message of the fatal run-time error
// 226 is shown and the load fails; the process goes on.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "run_error.h"
#include "platform/platform.h"

namespace {

// The address shown is the one just after the check that failed.
__attribute__((noinline)) void ShowNoThreadStorage() {
  char message[30];
  const auto address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  squeeze::FormatRunError(message, squeeze::kErrorNoThreadStorage, static_cast<uint32_t>(address));
  squeeze::platform::ShowMessage(message);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  namespace platform = squeeze::platform;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (!platform::AttachProcess()) {
        ShowNoThreadStorage();
        return FALSE;
      }
      break;
    case DLL_THREAD_ATTACH:
      platform::AttachThread();
      break;
    case DLL_THREAD_DETACH:
      platform::DetachThread();
      break;
    case DLL_PROCESS_DETACH:
      platform::DetachProcess();
      break;
    default:
      break;
  }
  return TRUE;
}
