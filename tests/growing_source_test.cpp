// A regular source that grows while it is packed. The system calls beneath
// the platform layer are wrapped at link time (-Wl,--wrap), and bytes are
// appended to the source at one moment of the call: packing must answer
// result 2 whenever the bytes it encoded are not the ones it counted and
// checksummed, and result 0 only for a packed file that unpacks with 0.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <squeeze/api.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The moments at which the source grows.
enum class TMoment {
  Never,
  BeforeCountingOpen,   // after the checksum was taken
  BeforeEncodingOpen,   // between the passes
  BeforeEncodingRead,   // after the encoding pass opened (and queried) it
  AfterEncodingRead,    // once the encoding pass has read to its end
  AtSecondRewind,       // over descriptors: when it is rewound for encoding
  AfterDescriptorRead,  // over descriptors: after a read that brought bytes
  AfterFirstPieceRead,  // on several threads: after a piece was read at its offset
};

// How the source changes at that moment.
enum class TChange {
  Grows,       // bytes appended
  Shrinks,     // cut to half its size
  ByteFlips,   // one byte in its middle changed, its size kept
};

const std::string kGrowth(777, 'g');

TMoment g_moment = TMoment::Never;
std::string g_source;
int g_opens = 0;          // opens of the source by name
int g_rewinds = 0;        // rewinds of a descriptor
int g_encodingFd = -1;    // the encoding pass's descriptor
int g_sourceFd = -1;      // the source's descriptor, over descriptors
bool g_grown = false;
TChange g_change = TChange::Grows;

}  // namespace

extern "C" {
int __real_open(const char* path, int flags, ...);
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
off_t __real_lseek(int fd, off_t offset, int whence);
}

namespace {

void GrowAt(TMoment moment) {
  if (moment != g_moment || g_grown) return;
  g_grown = true;
  const int fd = __real_open(g_source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const off_t size = __real_lseek(fd, 0, SEEK_END);
  switch (g_change) {
    case TChange::Grows:
      ASSERT_EQ(write(fd, kGrowth.data(), kGrowth.size()), ssize_t(kGrowth.size()));
      break;
    case TChange::Shrinks:
      ASSERT_EQ(ftruncate(fd, size / 2), 0);
      break;
    case TChange::ByteFlips: {
      close(fd);
      const int rw = __real_open(g_source.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(rw, 0);
      uint8_t byte = 0;
      ASSERT_EQ(__real_pread(rw, &byte, 1, size / 2), 1);
      byte ^= 0x5A;
      ASSERT_EQ(pwrite(rw, &byte, 1, size / 2), 1);
      close(rw);
      return;
    }
  }
  close(fd);
}

}  // namespace

extern "C" {
int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0;
  va_end(args);
  const bool source = path == g_source;
  if (source) {
    ++g_opens;
    GrowAt(g_opens == 1 ? TMoment::BeforeCountingOpen : TMoment::BeforeEncodingOpen);
  }
  const int fd = __real_open(path, flags, mode);
  if (source && g_opens == 2) g_encodingFd = fd;
  return fd;
}
ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  const bool encoding = fd == g_encodingFd;
  if (encoding) GrowAt(TMoment::BeforeEncodingRead);
  const ssize_t got = __real_read(fd, buffer, count);
  if (encoding && got > 0) GrowAt(TMoment::AfterEncodingRead);
  if (fd == g_sourceFd && got > 0) GrowAt(TMoment::AfterDescriptorRead);
  return got;
}
ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  const ssize_t got = __real_pread(fd, buffer, count, offset);
  if (got > 0) GrowAt(TMoment::AfterFirstPieceRead);
  return got;
}
off_t __wrap_lseek(int fd, off_t offset, int whence) {
  if (offset == 0 && whence == SEEK_SET && ++g_rewinds == 2) GrowAt(TMoment::AtSecondRewind);
  return __real_lseek(fd, offset, whence);
}
}  // extern "C"

namespace {

using test::ReadFile;
using test::WriteFile;

class GrowingSource : public test::TTempDirTest {
 protected:
  void SetUp() override {
    TTempDirTest::SetUp();
    g_source = Path("source");
  }
  void TearDown() override {
    g_moment = TMoment::Never;
    g_source.clear();
    TTempDirTest::TearDown();
  }
  // Packs with the source growing at `moment`, through a name or through
  // descriptors.
  int Pack(TMoment moment, bool overDescriptors, unsigned threads = 1,
           TChange change = TChange::Grows) {
    g_moment = moment;
    g_change = change;
    squeeze_options options = SQUEEZE_OPTIONS_INIT;
    options.threads = threads;
    g_opens = g_rewinds = 0;
    g_encodingFd = -1;
    g_grown = false;
    int result;
    if (overDescriptors) {
      const int in = __real_open(g_source.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = __real_open(Path("packed").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                  0600);
      g_sourceFd = in;
      result = squeeze_pack_fd_ex(out, in, &options, nullptr);
      g_sourceFd = -1;
      close(in);
      close(out);
    } else {
      result = squeeze_pack_file_ex(Path("packed").c_str(), g_source.c_str(), &options, nullptr);
    }
    g_encodingFd = -1;
    EXPECT_EQ(g_grown, moment != TMoment::Never) << "the moment never came";
    return result;
  }
};

TEST_F(GrowingSource, GivesResult2UnlessTheBytesEncodedAreTheBytesChecksummed) {
  // Small enough that each pass reads it in one request, and that over
  // descriptors it is read once and encoded from what was read; the large
  // one is read twice there too.
  const std::string small = test::RandomBytes(3000, 21);
  const std::string large = test::RandomBytes(40000, 22);
  struct TCase {
    const char* Name;
    TMoment Moment;
    bool OverDescriptors;
    int Result;
    bool Large = false;
  };
  const std::vector<TCase> cases = {
      {"unchanged", TMoment::Never, false, SQUEEZE_PACK_OK},
      {"before the counting pass", TMoment::BeforeCountingOpen, false, SQUEEZE_PACK_SOURCE_CHANGED},
      {"between the passes", TMoment::BeforeEncodingOpen, false, SQUEEZE_PACK_SOURCE_CHANGED},
      {"after the encoding pass's query", TMoment::BeforeEncodingRead, false,
       SQUEEZE_PACK_SOURCE_CHANGED},
      // The encoding pass read the file to the end it had: what was packed
      // is what was checksummed.
      {"after the encoding pass's end", TMoment::AfterEncodingRead, false, SQUEEZE_PACK_OK},
      {"descriptors, unchanged", TMoment::Never, true, SQUEEZE_PACK_OK},
      // What was packed is what the one read brought and was checksummed.
      {"descriptors, after the one read", TMoment::AfterDescriptorRead, true, SQUEEZE_PACK_OK},
      {"descriptors, unchanged, read twice", TMoment::Never, true, SQUEEZE_PACK_OK, true},
      {"descriptors, between the passes", TMoment::AtSecondRewind, true,
       SQUEEZE_PACK_SOURCE_CHANGED, true},
  };
  for (const TCase& c : cases) {
    const std::string& original = c.Large ? large : small;
    WriteFile(g_source, original);
    EXPECT_EQ(Pack(c.Moment, c.OverDescriptors), c.Result) << c.Name;
    const int unpacked = squeeze_unpack_file(Path("out").c_str(), Path("packed").c_str(), nullptr);
    if (c.Result == SQUEEZE_PACK_OK) {
      EXPECT_EQ(unpacked, SQUEEZE_UNPACK_OK) << c.Name;
      EXPECT_TRUE(ReadFile(Path("out")) == original) << c.Name;
    } else {
      EXPECT_NE(unpacked, SQUEEZE_UNPACK_OK) << c.Name;
    }
  }
}

// On several threads, where the pieces are read at their offsets: every
// change between the passes or within one is result 2, except bytes that
// a descriptor's counting pass read and checksummed (the file grew while
// it was counted), which are then packed whole. A packed file of result 2
// may hold the bytes that were counted: only the result tells.
TEST_F(GrowingSource, OnSeveralThreadsGivesResult2UnlessTheBytesEncodedAreTheBytesChecksummed) {
  const std::string original = test::RandomBytes(3000000, 23) + std::string(2500000, 't');
  struct Case {
    const char* name;
    TMoment moment;
    TChange change;
    bool overDescriptors;
    int result;
  };
  const std::vector<Case> cases = {
      {"unchanged", TMoment::Never, TChange::Grows, false, SQUEEZE_PACK_OK},
      {"descriptors, unchanged", TMoment::Never, TChange::Grows, true, SQUEEZE_PACK_OK},
      {"grows between the passes", TMoment::BeforeEncodingOpen, TChange::Grows, false,
       SQUEEZE_PACK_SOURCE_CHANGED},
      {"shrinks between the passes", TMoment::BeforeEncodingOpen, TChange::Shrinks, false,
       SQUEEZE_PACK_SOURCE_CHANGED},
      {"a byte changes between the passes", TMoment::BeforeEncodingOpen, TChange::ByteFlips, false,
       SQUEEZE_PACK_SOURCE_CHANGED},
      {"grows while counted", TMoment::AfterFirstPieceRead, TChange::Grows, false,
       SQUEEZE_PACK_SOURCE_CHANGED},
      {"descriptors, grow between the passes", TMoment::AtSecondRewind, TChange::Grows, true,
       SQUEEZE_PACK_SOURCE_CHANGED},
      {"descriptors, shrink between the passes", TMoment::AtSecondRewind, TChange::Shrinks, true,
       SQUEEZE_PACK_SOURCE_CHANGED},
      {"descriptors, a byte changes between the passes", TMoment::AtSecondRewind,
       TChange::ByteFlips, true, SQUEEZE_PACK_SOURCE_CHANGED},
      {"descriptors, shrink while counted", TMoment::AfterFirstPieceRead, TChange::Shrinks, true,
       SQUEEZE_PACK_SOURCE_CHANGED},
      {"descriptors, grow while counted", TMoment::AfterFirstPieceRead, TChange::Grows, true,
       SQUEEZE_PACK_OK},
  };
  for (const Case& c : cases) {
    WriteFile(g_source, original);
    EXPECT_EQ(Pack(c.moment, c.overDescriptors, 4, c.change), c.result) << c.name;
    if (c.result != SQUEEZE_PACK_OK) continue;
    ASSERT_EQ(squeeze_unpack_file(Path("out").c_str(), Path("packed").c_str(), nullptr),
              SQUEEZE_UNPACK_OK)
        << c.name;
    EXPECT_TRUE(ReadFile(Path("out")) == ReadFile(g_source)) << c.name;
  }
}

}  // namespace
