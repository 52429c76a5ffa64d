// The progress line: on a terminal, work on one file that takes longer
// than about a second shows on standard error which file, how far and how
// fast, redrawn in place and erased when the file is done.
//
// The libraries report no progress, so a watcher thread measures it from
// outside: the bytes the process has read so far (the kernel's count in
// /proc/self/io) against the bytes the operation will read in all (packing
// reads its source three times: checksum, counting, encoding).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cli {

enum class ProgressMode {
  Auto,    // when standard error is a terminal, after the first second
  Always,  // from the start, wherever standard error goes
  Never,
};

class ProgressLine {
 public:
  // fileBytes: the size of the file the user thinks of (the source when
  // packing, the result when unpacking); readBytes: what the work reads.
  ProgressLine(ProgressMode mode, std::string verb, std::string name, uint64_t fileBytes,
               uint64_t readBytes);
  ~ProgressLine();  // stops the watcher and erases the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

 private:
  void Watch(std::stop_token stop, std::chrono::milliseconds delay);
  void Draw();

  std::string verb_, name_;
  uint64_t fileBytes_, readBytes_;
  uint64_t startCount_ = 0;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;  // written only by the watcher, read after join
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread watcher_;
};

// The bytes this process has read so far, or nothing when the count is not
// available.
std::optional<uint64_t> BytesReadByProcess();

// "12.3 MiB" and the like.
std::string HumanBytes(double bytes);

}  // namespace cli
