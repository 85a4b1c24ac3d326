#include "configure/config_file.hpp"

#include "configure/file_write.hpp"
#include "configure/templates.hpp"
#include "support/owned_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

namespace quillon::configure {
namespace {

// Why the file that `path` leads to, `file`, is not read: `reason` begins
// with the file's own name.
std::string not_read_because(const std::string& path, const std::string& file, const std::string& reason) {
  const std::string named = "the file " + file + " ";
  std::string rest = reason.starts_with(named) ? reason.substr(named.size()) : reason;
  if (file == path) return rest;
  return "leads to " + file + ", which " + rest;
}

// Which permission reading `path` lacks: the first directory on the way
// that may not be searched, else the file's own.
std::string read_denial(const std::string& path) {
  const std::filesystem::path whole(path);
  std::filesystem::path prefix;
  for (auto name = whole.begin(); name != whole.end() && std::next(name) != whole.end(); ++name) {
    prefix /= *name;
    if (::access(prefix.c_str(), X_OK) != 0 && errno == EACCES) {
      return "the directory " + prefix.string() + " is not searchable by this user";
    }
  }
  return "this user may not read it";
}

}  // namespace

ConfigReadWriteError read_error_from_errno(int error, const std::string& path) {
  if (error == EACCES) return ConfigReadWriteError::AccessDenied{path, read_denial(path)};
  if (error == EPERM) {
    return ConfigReadWriteError::AccessDenied{path, std::error_code(error, std::generic_category()).message()};
  }
  // The text above is all the tool ever said of these; the cause follows on
  // a line of its own.
  return ConfigReadWriteError::OtherOpenFailure{
      "\nThe file " + path + " could not be read: " + std::error_code(error, std::generic_category()).message() + "."};
}

ConfigReadWriteError write_error_from_errno(int error, const std::string& path) {
  return file_write::write_error(error, path);
}

std::expected<config::QuillonConfig, ConfigValueError> default_config(std::string_view tool_name) {
  auto config = config::read_config(get_default_json_config(tool_name));
  if (!config) return std::unexpected(ConfigValueError::DoesNotFitModel{});
  return std::move(*config);
}

std::expected<config::QuillonConfig, ConfigReadWriteError> get_quillon_config(
    const std::string& path, std::string_view tool_name, std::vector<config::UnknownKey>* dropped) {
  // Read through the same walk as the write: a link another user planted is
  // refused before anything is read, and nothing but a regular file of at
  // most the limit is read at all (a pipe would hang the tool, /dev/zero
  // would fill its memory).
  auto text = support::read_owned_file(path, support::kConfigurationFileLimit);
  if (!text) {
    using Refusal = support::PathError;
    const Refusal& refusal = text.error();
    if (refusal.missing()) {
      auto config = default_config(tool_name);
      if (!config) return std::unexpected(ConfigReadWriteError::ValueError{std::move(config.error())});
      return std::move(*config);
    }
    if (const int error = refusal.error_number(); error == EISDIR) {
      return std::unexpected(unreadable_config_file(path, error));
    } else if (error != 0) {
      return std::unexpected(read_error_from_errno(error, path));
    }
    if (const auto* special = refusal.get_if<Refusal::NotRegular>()) {
      return std::unexpected(ConfigReadWriteError::ContentsUnreadable{
          ConfigValueError::FileDoesNotFitModel{path, not_read_because(path, special->file, refusal.to_string())}});
    }
    if (const auto* large = refusal.get_if<Refusal::TooLarge>()) {
      return std::unexpected(ConfigReadWriteError::ContentsUnreadable{
          ConfigValueError::FileDoesNotFitModel{path, not_read_because(path, large->file, refusal.to_string())}});
    }
    // A link or a file another user planted, or a directory that may not be
    // searched: as the kernel would refuse it, with why.
    return std::unexpected(ConfigReadWriteError::AccessDenied{path, refusal.to_string()});
  }
  std::vector<config::UnknownKey> unknown;
  auto config = config::read_config(*text, unknown);
  if (!config) return std::unexpected(unusable_config_file(path, *text, config.error()));
  if (dropped != nullptr) dropped->insert(dropped->end(), unknown.begin(), unknown.end());
  return std::move(*config);
}

std::expected<void, ConfigReadWriteError> write_updated_config_to_file(const std::string& path,
                                                                       const config::QuillonConfig& config) {
  auto text = config::write_pretty(config);
  if (!text) return std::unexpected(ConfigReadWriteError::ValueError{ConfigValueError::CannotSerialise{path}});
  auto target = file_write::find_target(path);
  if (!target) return std::unexpected(std::move(target.error()));
  return file_write::replace(*target, *text, path);
}

}  // namespace quillon::configure
