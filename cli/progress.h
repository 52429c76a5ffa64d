// The progress line: on a terminal, work on one file that takes longer
// than about a second shows on standard error which file, how far and how
// fast, redrawn in place and erased when the file is done.
//
// The libraries report no progress, so a watcher thread measures it from
// outside: when packing, the bytes the process has read so far (the
// kernel's count in /proc/self/io) against the bytes packing reads in all
// (its source twice: counting, encoding); when unpacking, how far the
// packed file has been read (its descriptor's offset) against its size.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cli {

enum class TProgressMode {
  Auto,    // when standard error is a terminal, after the first second
  Always,  // from the start, wherever standard error goes
  Never,
};

// Whether a line may be drawn in this mode, where standard error went when
// first asked.
bool ProgressMayShow(TProgressMode mode);

// How much of its total the work has done so far; nothing when it cannot
// tell.
using TMeasure = std::function<std::optional<uint64_t>()>;

// The bytes this process reads from now on.
TMeasure BytesReadFromNow();
// How far a file has been read through the descriptor fd.
TMeasure OffsetOf(int fd);

class TProgressLine {
 public:
  // name: shown as ShownName shows it; fileBytes: the size of the file the
  // speed is told in (the source when packing, the packed file when
  // unpacking); total: the whole that `measure` counts towards. An empty
  // measure draws nothing.
  TProgressLine(TProgressMode mode, std::string verb, std::string name, uint64_t fileBytes,
                uint64_t total, TMeasure measure);
  ~TProgressLine();  // stops the watcher and erases the line
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

 private:
  void Watch(std::stop_token stop, std::chrono::milliseconds delay);
  void Draw();

  std::string Verb, Name;
  uint64_t FileBytes, Total;
  TMeasure Measure;
  std::chrono::steady_clock::time_point Start;
  bool Drawn = false;  // written only by the watcher, read after join
  std::mutex Mutex;
  std::condition_variable_any Wake;
  std::jthread Watcher;
};

// The bytes this process has read so far, or nothing when the count is not
// available.
std::optional<uint64_t> BytesReadByProcess();

// "12.3 MiB" and the like.
std::string HumanBytes(double bytes);

}  // namespace cli
