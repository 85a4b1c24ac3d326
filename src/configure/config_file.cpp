#include "configure/config_file.hpp"

#include "configure/file_write.hpp"
#include "configure/templates.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

namespace quillon::configure {
namespace {

using file_write::FileDescriptor;

// The error number, or 0 once everything is read.
int read_all(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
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
  return ConfigReadWriteError::OtherOpenFailure{};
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
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ENOENT) return std::unexpected(read_error_from_errno(errno, path));
    auto config = default_config(tool_name);
    if (!config) return std::unexpected(ConfigReadWriteError::ValueError{std::move(config.error())});
    return std::move(*config);
  }
  std::string text;
  if (const int error = read_all(fd.get(), text); error != 0) {
    return std::unexpected(unreadable_config_file(path, error));
  }
  std::vector<config::UnknownKey> unknown;
  auto config = config::read_config(text, unknown);
  if (!config) return std::unexpected(unusable_config_file(path, text, config.error()));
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
