// Runs a program as a child process, the way a person's shell runs it:
// standard input from a string, standard output and error captured.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace test {

struct TRunResult {
  int Status = -1;  // the exit status, or 128 + the signal's number
  std::string Out, Err;
};

struct TRunOptions {
  std::string Input;
  std::string WorkDir;                // empty: the test's own
  std::vector<std::string> Unset;     // environment variables to drop
  std::vector<std::string> Set;       // "NAME=value"
};

inline std::string Slurp(const std::filesystem::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

inline std::vector<std::string> ChildEnvironment(const TRunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool dropped = false;
    for (const std::string& name : options.Unset)
      dropped = dropped || entry.rfind(name + "=", 0) == 0;
    for (const std::string& set : options.Set)
      dropped = dropped || entry.rfind(set.substr(0, set.find('=') + 1), 0) == 0;
    if (!dropped) env.push_back(entry);
  }
  env.insert(env.end(), options.Set.begin(), options.Set.end());
  return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

inline TRunResult Run(std::vector<std::string> argv, const TRunOptions& options = {}) {
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("squeeze-run-" + std::to_string(getpid()) + "-" +
                        std::to_string(reinterpret_cast<uintptr_t>(&argv)));
  std::filesystem::create_directories(scratch);
  {
    std::ofstream in(scratch / "in", std::ios::binary);
    in << options.Input;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, (scratch / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (scratch / "out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (scratch / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.WorkDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.WorkDir.c_str());
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  pid_t pid;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  TRunResult result;
  if (error == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.Status = StatusOf(status);
  } else {
    result.Err = "cannot start " + argv[0];
  }
  result.Out = Slurp(scratch / "out");
  result.Err += Slurp(scratch / "err");
  std::filesystem::remove_all(scratch);
  return result;
}

// Runs the program on a pseudo-terminal: its standard output and error are
// a terminal, and what it writes to them comes back in Out.
inline TRunResult RunOnTerminal(std::vector<std::string> argv) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    std::vector<char*> args = Pointers(argv);
    execvp(args[0], args.data());
    _exit(127);
  }
  TRunResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its side
    result.Out.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.Status = StatusOf(status);
  return result;
}

// Whether valgrind runs this process, and so, traced, the programs it
// starts: each of them then runs slowly, its threads taking turns.
inline bool UnderValgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::string(preload).find("/vgpreload_") != std::string::npos;
}

// Starts the program with standard input, output and error on /dev/null
// and returns its process id, or -1.
inline pid_t Start(std::vector<std::string> argv, const TRunOptions& options = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!options.WorkDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.WorkDir.c_str());
  std::vector<std::string> env = ChildEnvironment(options);
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  pid_t pid;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Whether the process holds an output in the making open: a file that has
// no name in any folder (before it is linked into place) or, where the file
// system makes no unnamed files, one under a private name (".NAME.XXXXXX").
inline bool HoldsOutputInTheMaking(pid_t pid) {
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    const std::string name = target.filename().string();
    if (target.string().ends_with(" (deleted)") || (name.size() > 2 && name[0] == '.')) return true;
  }
  return false;
}

}  // namespace test
