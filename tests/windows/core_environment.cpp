// For test programs that link the packing library's parts in directly
// instead of loading squeeze.dll: the program does at its start and end
// what the DLL's entry point does when the DLL loads and unloads, so that
// guarded file access has its per-thread I/O result.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

class TLibraryLoaded : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(squeeze::platform::AttachProcess()); }
  void TearDown() override { squeeze::platform::DetachProcess(); }
};

const ::testing::Environment* const kLoaded = ::testing::AddGlobalTestEnvironment(new TLibraryLoaded);

}  // namespace
