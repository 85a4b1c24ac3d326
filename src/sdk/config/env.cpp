#include "sdk/config/env.hpp"

#include "sdk/types/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillon::sdk::config {

Env Env::from_map(std::map<std::string, std::string, std::less<>> vars) {
  Env env;
  env.fixed_ = std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(vars));
  return env;
}

std::expected<std::string, EnvError> Env::get(std::string_view name) const {
  if (fixed_) {
    auto it = fixed_->find(name);
    if (it == fixed_->end()) return std::unexpected(EnvError::NotPresent);
    return it->second;
  }
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::unexpected(EnvError::NotPresent);
  std::string text(value);
  if (!is_valid_utf8(text)) return std::unexpected(EnvError::NotUnicode);
  return text;
}

void Env::debug(Formatter& f) const {
  if (fixed_) {
    // Values may be secrets (keys, tokens): only the names are shown.
    f.write("Env(Fixed(");
    auto list = f.debug_list();
    for (const auto& [name, value] : *fixed_) list.entry(name);
    list.finish();
    f.write("))");
  } else {
    f.write("Env(Real)");
  }
}

Fs Fs::from_map(std::map<std::string, std::string, std::less<>> files) {
  Fs fs;
  fs.fixed_ = std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(files));
  return fs;
}

std::expected<std::string, std::error_code> Fs::read_to_end(const std::string& path) const {
  if (fixed_) {
    auto it = fixed_->find(path);
    if (it == fixed_->end()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return it->second;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno != 0 ? errno : ENOENT;
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return text;
}

void Fs::debug(Formatter& f) const {
  f.write(fixed_ ? "Fs(Fixed)" : "Fs(Real)");
}

}  // namespace quillon::sdk::config
