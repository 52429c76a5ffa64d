#include <gtest/gtest.h>

#include <string>

#include "run_error.h"

namespace {

TEST(RunError, MessageLayout) {
  struct Case {
    uint32_t number, address;
    const char* message;
  };
  for (const Case& c : {Case{2, 0x0041A2B3, "Runtime error   2 at 0041A2B3"},
                        Case{32, 0x1000, "Runtime error  32 at 00001000"},
                        Case{206, 0xFFFFFFFF, "Runtime error 206 at FFFFFFFF"},
                        Case{1224, 0, "Runtime error 200 at 00000000"},  // low 8 bits
                        Case{256, 7, "Runtime error   0 at 00000007"}}) {
    char message[30];
    squeeze::FormatRunError(message, c.number, c.address);
    EXPECT_STREQ(message, c.message);
  }
}

TEST(RunErrorDeathTest, ExitStatusIsTheLow8Bits) {
  EXPECT_EXIT(squeeze::RunError(1224, 0x1234), ::testing::ExitedWithCode(200),
              "^Runtime error 200 at 00001234\n$");
}

}  // namespace
