#pragma once
// The two seams through which all configuration is read: environment
// variables (`Env`) and whole files (`Fs`). Both are the real process
// facilities by default; tests give fixed maps, so no test depends on the
// host's environment or home directory.

#include "sdk/types/debug.hpp"

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace quillon::sdk::config {

enum class EnvError { NotPresent, NotUnicode };

class Env {
 public:
  // The real process environment, read at each call.
  Env() = default;
  static Env real() { return Env(); }
  // A fixed map; copies share it.
  static Env from_map(std::map<std::string, std::string, std::less<>> vars);

  std::expected<std::string, EnvError> get(std::string_view name) const;
  // Set and valid text.
  bool is_set(std::string_view name) const { return get(name).has_value(); }
  void debug(Formatter& f) const;

 private:
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> fixed_;
};

class Fs {
 public:
  // The real file system.
  Fs() = default;
  static Fs real() { return Fs(); }
  // In-memory files keyed by path; a path not in the map is not found.
  static Fs from_map(std::map<std::string, std::string, std::less<>> files);

  // The whole file, or the operating system's error.
  std::expected<std::string, std::error_code> read_to_end(const std::string& path) const;
  void debug(Formatter& f) const;

 private:
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> fixed_;
};

}  // namespace quillon::sdk::config
