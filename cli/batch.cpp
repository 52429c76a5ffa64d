/*
 * Runs numbered pieces of work and writes their reports in index order. With several jobs, workers
 * draw indices from one shared counter and fill the report at that index, while the calling thread
 * waits for the indices in turn. A report belongs to its worker until its done flag is set under
 * the mutex, and from then on to the caller, which writes and empties it.
 */
#include "batch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "cleanup.h"
#include "names.h"

namespace cli {
namespace {

// Standard output is buffered (and checked at the end); standard error is
// written at once.
bool Write(const TFileReport& report) {
  if (!report.Out.empty()) std::fwrite(report.Out.data(), 1, report.Out.size(), stdout);
  if (!report.Err.empty()) {
    std::fflush(stdout);
    std::fwrite(report.Err.data(), 1, report.Err.size(), stderr);
  }
  return report.Ok;
}

bool RunOneByOne(size_t count, const TFileWork& work) {
  bool allOk = true;
  for (size_t i = 0; i < count; ++i) {
    TFileReport report;
    work(0, i, report);
    // Write stands before allOk, or && would skip the reports after the first failure.
    allOk = Write(report) && allOk;
  }
  return allOk;
}

}  // namespace

bool TFileReport::Fail(const std::string& name, const std::string& cause) {
  Tell(name, cause);
  Ok = false;
  return false;
}

void TFileReport::Tell(const std::string& name, const std::string& what) {
  Err += "squeeze: " + ShownName(name) + ": " + what + "\n";
}

bool RunInOrder(size_t count, unsigned jobs, const TFileWork& work) {
  // With 8 jobs and 3 files this gives 3 workers; a count of 0 gives 0 jobs and takes the path
  // without threads.
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, count));
  if (jobs <= 1) return RunOneByOne(count, work);

  std::vector<TFileReport> reports(count);
  std::vector<char> done(count, 0);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  // Declared last and so destroyed first: the jthreads join while the reports, flags and mutex
  // they use still exist.
  std::vector<std::jthread> workers;
  {
    // A signal from outside that ends the tool reaches this thread, never
    // a worker.
    const TOutsideSignalsHeld held;
    for (unsigned j = 0; j < jobs; ++j)
      workers.emplace_back([&, j] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
          work(j, i, reports[i]);
          std::lock_guard lock(mutex);
          done[i] = 1;
          finished.notify_one();
        }
      });
  }
  bool allOk = true;
  for (size_t i = 0; i < count; ++i) {
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return done[i] != 0; });
    }
    allOk = Write(reports[i]) && allOk;
    reports[i] = {};  // what is written needs no keeping
  }
  return allOk;
}

unsigned UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace cli
