// A temporary folder per test with the file decoder over it: a stream in
// memory decoded as unpacking runs it, from a file to a file.
#pragma once

#include <string>

#include "guarded_file.h"
#include "huffman/decode.h"
#include "managed_path.h"
#include "test_support.h"

namespace test {

class CodingTest : public TempDirTest {
 protected:
  // DecodeStream from a file of `stream` to a file; what it wrote.
  std::string DecodeFile(const std::string& stream, const squeeze::TOwnedTree& tree, int fill) {
    using namespace squeeze;
    WriteFile(Path("stream"), stream);
    const ManagedPath in(Path("stream")), out(Path("decoded"));
    TGuardedFile source, destination;
    OpenRead(source, PathOf(in.get()));
    OpenWrite(destination, PathOf(out.get()));
    DecodeStream(destination, source, tree, static_cast<uint8_t>(fill));
    CloseFile(destination);
    CloseFile(source);
    return ReadFile(Path("decoded"));
  }
};

}  // namespace test
