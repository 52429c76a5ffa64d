/*
 * Shows on standard error how far the work on one file has come, and wipes the line when that work
 * ends. A TProgressLine lives as long as the work: its constructor decides whether anything may
 * show and starts a thread, which sleeps, calls the measure and redraws until the destructor stops
 * it. The thread and its owner share Drawn without taking the lock, so the owner touches it only
 * before the thread starts and after the join.
 */
#include "progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "names.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstDelay = 1000ms;
constexpr auto kRedraw = 250ms;

// A short write is carried on from where it stopped; an error drops the rest of the text, and
// callers are not told.
void WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

size_t TerminalWidth() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Keeps the line within the terminal: long names lose their beginning.
std::string Fit(const std::string& name, size_t room) {
  if (name.size() <= room) return name;
  // Below this, room - 3 would wrap round. With room 8, "abcdefghij" becomes "...fghij".
  if (room <= 3) return std::string(room, '.');
  return "..." + name.substr(name.size() - (room - 3));
}

}  // namespace

std::optional<uint64_t> BytesReadByProcess() {
  const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  // strstr and strtoull need the terminator, which is why the read leaves one byte free.
  text[n] = '\0';
  const char* field = std::strstr(text, "rchar:");
  if (field == nullptr) return std::nullopt;
  return std::strtoull(field + 6, nullptr, 10);
}

std::string HumanBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // 5000000 is divided twice and prints as "4.8 MiB"; the last unit takes whatever is larger.
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

bool ProgressMayShow(TProgressMode mode) {
  // Asked once per process, not once per file: where standard error goes
  // does not change during a run.
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  return mode == TProgressMode::Always || (mode == TProgressMode::Auto && terminal);
}

TMeasure BytesReadFromNow() {
  const std::optional<uint64_t> start = BytesReadByProcess();
  if (!start) return [] { return std::optional<uint64_t>(); };
  return [start = *start]() -> std::optional<uint64_t> {
    const std::optional<uint64_t> now = BytesReadByProcess();
    if (!now) return std::nullopt;
    return *now - start;
  };
}

TMeasure OffsetOf(int fd) {
  return [fd]() -> std::optional<uint64_t> {
    // Moving by 0 only reports the position. It fails on a pipe, and then there is no measure.
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    if (offset < 0) return std::nullopt;
    return static_cast<uint64_t>(offset);
  };
}

TProgressLine::TProgressLine(TProgressMode mode, std::string verb, std::string name,
                             uint64_t fileBytes, uint64_t total, TMeasure measure)
    : Verb(std::move(verb)), Name(ShownName(name)), FileBytes(fileBytes),
      Total(std::max<uint64_t>(total, 1)), Measure(std::move(measure)),
      Start(std::chrono::steady_clock::now()) {
  // An empty measure must be ruled out before the trial call, which would throw.
  if (!ProgressMayShow(mode) || !Measure || !Measure()) return;
  if (mode == TProgressMode::Always) {
    Draw();
    Drawn = true;
  }
  const auto delay = mode == TProgressMode::Always ? kRedraw : kFirstDelay;
  Watcher = std::jthread([this, delay](std::stop_token stop) { Watch(stop, delay); });
}

TProgressLine::~TProgressLine() {
  if (Watcher.joinable()) {
    Watcher.request_stop();
    Watcher.join();
  }
  // Only after the join, or a late Draw could put the line back.
  if (Drawn) WriteAll("\r\x1b[K");
}

void TProgressLine::Watch(std::stop_token stop, std::chrono::milliseconds delay) {
  std::unique_lock lock(Mutex);
  // The predicate is never true, so only the timeout or a stop request ends the wait. Work that
  // finishes within the delay draws nothing.
  Wake.wait_for(lock, stop, delay, [] { return false; });
  while (!stop.stop_requested()) {
    Draw();
    Drawn = true;
    Wake.wait_for(lock, stop, kRedraw, [] { return false; });
  }
}

void TProgressLine::Draw() {
  const uint64_t done = Measure().value_or(0);
  // Total is at least 1, so this never divides by zero; the cap keeps the figure at 99% even if
  // more than Total is counted.
  const double fraction =
      std::min(0.999, static_cast<double>(done) / static_cast<double>(Total));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  // The average since the start, in bytes of the file: with FileBytes 100 MiB, Total 200 MiB and
  // 50 MiB counted after one second, 25 MiB/s.
  const double rate = seconds > 0 ? fraction * static_cast<double>(FileBytes) / seconds : 0;
  char figures[64];
  std::snprintf(figures, sizeof figures, "  %3d%%  %s/s", static_cast<int>(fraction * 100),
                HumanBytes(rate).c_str());
  const std::string head = "squeeze: " + Verb + " ";
  const size_t width = TerminalWidth() - 1;  // the last column would wrap
  const size_t fixed = head.size() + std::strlen(figures);
  const std::string name = Fit(Name, width > fixed ? width - fixed : 0);
  WriteAll("\r\x1b[K" + head + name + figures);
}

}  // namespace cli
