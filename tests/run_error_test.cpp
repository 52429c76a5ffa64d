/*
 * Checks the fixed-width text made from an error number and address, and that raising such an
 * error ends the process with that text on stderr.
 */
#include <gtest/gtest.h>

#include <string>

#include "run_error.h"

namespace {

TEST(RunError, MessageLayout) {
  struct TCase {
    uint32_t Number, Address;
    const char* Message;
  };
  for (const TCase& c : {TCase{2, 0x0041A2B3, "Runtime error   2 at 0041A2B3"},
                         TCase{32, 0x1000, "Runtime error  32 at 00001000"},
                         TCase{206, 0xFFFFFFFF, "Runtime error 206 at FFFFFFFF"},
                         TCase{1224, 0, "Runtime error 200 at 00000000"},  // low 8 bits
                         TCase{256, 7, "Runtime error   0 at 00000007"}}) {
    // Exactly full: 14 + 3 + 4 + 8 characters and the terminating null.
    char message[30];
    squeeze::FormatRunError(message, c.Number, c.Address);
    EXPECT_STREQ(message, c.Message);
  }
}

TEST(RunErrorDeathTest, ExitStatusIsTheLow8Bits) {
  // The call runs in a child process, so its exit leaves the test runner alive; 1224 = 4 * 256 +
  // 200.
  EXPECT_EXIT(squeeze::RaiseRunError(1224, 0x1234), ::testing::ExitedWithCode(200),
              "^Runtime error 200 at 00001234\n$");
}

}  // namespace
