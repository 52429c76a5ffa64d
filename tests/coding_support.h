// Sources and sinks of strings for the coders, and the decoder over them:
// a stream in memory decoded in the blocks that unpacking gives it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "huffman/blocks.h"
#include "huffman/decode.h"

namespace test {

// The bytes of a string, read into the caller's blocks as a file is, at
// most `most` bytes a read (as a pipe gives them), or given from the
// string's own memory.
class TStringSource final : public squeeze::TByteSource {
 public:
  explicit TStringSource(const std::string& bytes, size_t most = SIZE_MAX, bool ownMemory = false)
      : Bytes(bytes), Most(most), OwnMemory(ownMemory) {}
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    const size_t n = std::min({capacity, Most, Bytes.size() - At});
    const auto* from = reinterpret_cast<const uint8_t*>(Bytes.data()) + At;
    At += n;
    ReadCount += n > 0;
    if (OwnMemory) return {from, n};
    if (n > 0) std::memcpy(block, from, n);
    return {block, n};
  }
  size_t Taken() const { return At; }
  size_t Reads() const { return ReadCount; }

 private:
  const std::string& Bytes;
  size_t Most;
  bool OwnMemory;
  size_t At = 0;
  size_t ReadCount = 0;
};

class TStringSink final : public squeeze::TByteSink {
 public:
  void Write(std::span<const uint8_t> bytes) override {
    Written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ++WriteCount;
  }
  const std::string& Bytes() const { return Written; }
  size_t Writes() const { return WriteCount; }

 private:
  std::string Written;
  size_t WriteCount = 0;
};

class TCodingTest : public ::testing::Test {
 protected:
  // DecodeStream from the bytes of `stream`; what it gave.
  std::string DecodeBytes(const std::string& stream, const squeeze::TOwnedTree& tree, int fill,
                          const squeeze::TStreamBounds& bounds = {}, size_t most = SIZE_MAX) {
    TStringSource source(stream, most);
    TStringSink decoded;
    const uint64_t count =
        squeeze::DecodeStream(decoded, source, tree, static_cast<uint8_t>(fill), bounds);
    EXPECT_EQ(count, decoded.Bytes().size());
    return decoded.Bytes();
  }
};

}  // namespace test
