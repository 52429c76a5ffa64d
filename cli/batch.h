// Work on many files at once: each file's work runs on one of N threads,
// and what it has to say (its lines for standard output and standard error)
// is written in the order of the files, each file's lines together, as soon
// as it and every file before it are done. With one job, no thread is
// started.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace cli {

struct TFileReport {
  std::string Out, Err;
  bool Ok = true;

  // "squeeze: NAME: CAUSE", the name shown as ShownName shows it; the file
  // failed. Returns false, so that a failed check reads as one line.
  bool Fail(const std::string& name, const std::string& cause);
  // The same line for what is only told, not a failure.
  void Tell(const std::string& name, const std::string& what);
};

// `worker` tells which of the threads runs it (0 to jobs - 1), for what each
// keeps from one file to the next.
using TFileWork = std::function<void(unsigned worker, size_t index, TFileReport& report)>;

// Runs work for every index below count on `jobs` threads; returns true when
// every report stayed Ok.
bool RunInOrder(size_t count, unsigned jobs, const TFileWork& work);

// The number of processors this process may run on.
unsigned UsableProcessors();

}  // namespace cli
