#pragma once
// The two seams through which all configuration is read: environment
// variables (`Env`) and whole files (`Fs`). Both are the real process
// facilities by default; tests give fixed maps, so no test depends on the
// host's environment or home directory.

#include "sdk/config/wiped_text.hpp"
#include "sdk/types/debug.hpp"
#include "support/secret_vec.hpp"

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
  // Copies share the files, writes included.
  static Fs from_map(std::map<std::string, std::string, std::less<>> files);

  // The whole file, or the operating system's error.
  std::expected<std::string, std::error_code> read_to_end(const std::string& path) const;
  // The same for a file that may hold secrets: the bytes go from the
  // system straight into storage that is wiped when released, with no
  // stream buffer or outgrown copy left behind.
  std::expected<WipedString, std::error_code> read_secret_to_end(const std::string& path) const;
  // The whole file for a file that holds a secret: no unwiped copy of its
  // bytes is left behind in freed memory.
  std::expected<support::SecretString, std::error_code> read_secret(const std::string& path) const;
  // Replaces the file whole and readable by its owner only: the text goes
  // to a temporary file beside it, is flushed to disk and renamed over the
  // old one, so a reader sees the old file or the new one, never a part.
  // The directory must exist.
  std::expected<void, std::error_code> write_private(const std::string& path, std::string_view contents) const;
  void debug(Formatter& f) const;

  struct Files;

 private:
  std::shared_ptr<Files> fixed_;
};

}  // namespace quillon::sdk::config
