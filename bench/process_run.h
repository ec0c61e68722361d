// One program run as a process of its own, from its spawn to its exit, for the benchmarks and tests
// that compare the program with outside tools. The program is named by its path (no shell, no PATH
// search); its stdin is /dev/null, its stdout goes to a file or nowhere and its stderr to a file,
// both read back once it has exited.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kestro::bench {

struct ProcessRun {
  int exitCode = -1;  // -1 when it did not exit of itself
  double seconds = 0;
  long peakKb = 0;  // its peak resident size
  std::string out;  // only when kept
  std::string err;
};

inline std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first executable file of that name in the folders of PATH.
inline std::optional<std::filesystem::path> programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Throws std::runtime_error only when the process cannot be started or waited for; a program that
// fails answers its exit code.
inline ProcessRun runProcess(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& outFile,
                             const std::filesystem::path& errFile) {
  if (argv.empty()) throw std::runtime_error("no program to run");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outFile ? outFile->c_str() : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProcessRun ran;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) throw std::runtime_error("could not start " + argv[0]);
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("could not wait for " + argv[0]);
  }
  ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.peakKb = usage.ru_maxrss;
  if (outFile) ran.out = fileText(*outFile);
  ran.err = fileText(errFile);
  return ran;
}

}  // namespace kestro::bench
