// The checksum of the bytes a sequence moves, taken as they pass: of a
// source's blocks as they are read, of a sink's as they are written.
#pragma once

#include <cstdint>
#include <span>

#include "crc_kernel.h"
#include "huffman/blocks.h"
#include "huffman/format.h"

namespace squeeze {

class TChecksumRegister {
 public:
  void Take(std::span<const uint8_t> bytes) {
    Register = checksum::Update(Register, bytes.data(), bytes.size());
  }
  uint32_t Value() const { return checksum::Finish(Register, true); }

 private:
  uint32_t Register = kChecksumSeed;
};

class TChecksummedSource final : public TByteSource {
 public:
  explicit TChecksummedSource(TByteSource& source) : Source(source) {}
  std::span<const uint8_t> Next(uint8_t* block, size_t capacity) override {
    const std::span<const uint8_t> bytes = Source.Next(block, capacity);
    Register.Take(bytes);
    return bytes;
  }
  uint64_t Expected() const override { return Source.Expected(); }
  uint32_t Checksum() const { return Register.Value(); }

 private:
  TByteSource& Source;
  TChecksumRegister Register;
};

class TChecksummedSink final : public TByteSink {
 public:
  explicit TChecksummedSink(TByteSink& sink) : Sink(sink) {}
  void Write(std::span<const uint8_t> bytes) override {
    Register.Take(bytes);
    Sink.Write(bytes);
  }
  uint32_t Checksum() const { return Register.Value(); }

 private:
  TByteSink& Sink;
  TChecksumRegister Register;
};

}  // namespace squeeze
