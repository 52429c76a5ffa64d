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
class StringSource final : public squeeze::TByteSource {
 public:
  explicit StringSource(const std::string& bytes, size_t most = SIZE_MAX, bool ownMemory = false)
      : bytes_(bytes), most_(most), ownMemory_(ownMemory) {}
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    const size_t n = std::min({capacity, most_, bytes_.size() - at_});
    const auto* from = reinterpret_cast<const uint8_t*>(bytes_.data()) + at_;
    at_ += n;
    reads_ += n > 0;
    if (ownMemory_) return {from, n};
    if (n > 0) std::memcpy(block, from, n);
    return {block, n};
  }
  size_t Taken() const { return at_; }
  size_t Reads() const { return reads_; }

 private:
  const std::string& bytes_;
  size_t most_;
  bool ownMemory_;
  size_t at_ = 0;
  size_t reads_ = 0;
};

class StringSink final : public squeeze::TByteSink {
 public:
  void Write(std::span<const uint8_t> bytes) override {
    bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ++writes_;
  }
  const std::string& Bytes() const { return bytes_; }
  size_t Writes() const { return writes_; }

 private:
  std::string bytes_;
  size_t writes_ = 0;
};

class CodingTest : public ::testing::Test {
 protected:
  // DecodeStream from the bytes of `stream`; what it gave.
  std::string DecodeBytes(const std::string& stream, const squeeze::TOwnedTree& tree, int fill,
                          const squeeze::TStreamBounds& bounds = {}, size_t most = SIZE_MAX) {
    StringSource source(stream, most);
    StringSink decoded;
    const uint64_t count =
        squeeze::DecodeStream(decoded, source, tree, static_cast<uint8_t>(fill), bounds);
    EXPECT_EQ(count, decoded.Bytes().size());
    return decoded.Bytes();
  }
};

}  // namespace test
