#pragma once
// The argument and environment vectors posix_spawn takes, built from strings:
// a test starts its host programs with their own variables before the test's
// environment.

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quillon::testing {

class SpawnVectors {
 public:
  SpawnVectors(std::vector<std::string> args, std::vector<std::string> env)
      : args_(std::move(args)), env_(std::move(env)) {
    for (char** entry = environ; *entry != nullptr; ++entry) env_.emplace_back(*entry);
    for (auto& arg : args_) argv_.push_back(arg.data());
    for (auto& entry : env_) envp_.push_back(entry.data());
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
  }
  // The vectors point into the strings, which a move may relocate.
  SpawnVectors(const SpawnVectors&) = delete;
  SpawnVectors& operator=(const SpawnVectors&) = delete;

  const char* path() const { return args_.front().c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace quillon::testing
