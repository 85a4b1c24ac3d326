#pragma once
// Reading the configuration file (or the template of the tool name when there
// is none) and writing it back.

#include "config/quillon_config.hpp"
#include "configure/errors.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quillon::configure {

std::expected<config::QuillonConfig, ConfigReadWriteError> get_quillon_config(const std::string& path,
                                                                              std::string_view tool_name);

// The tool name's template as a configuration.
std::expected<config::QuillonConfig, ConfigValueError> default_config(std::string_view tool_name);

// Writes the configuration as indented JSON (two spaces, no final line feed).
// The file is replaced at once: the text goes to a new file beside it, which
// is synced and renamed over the old one, so a failure never leaves a partial
// file. The new file keeps the old one's permission bits, owner and group; a
// symbolic link is followed and its target replaced. Where the owner cannot be
// kept, or the directory takes no new file, the old file is rewritten in place
// instead, as only that keeps it usable by those who use it now; so is a path
// that names no regular file (a pipe, a device). A link in a sticky
// world-writable directory is followed only when it belongs to the writer or
// to the directory's owner, else nothing is written. A missing directory is
// named in the error, for the user to create.
std::expected<void, ConfigReadWriteError> write_updated_config_to_file(const std::string& path,
                                                                       const config::QuillonConfig& config);

// How an error number of opening the file for reading, or of creating it,
// is reported.
ConfigReadWriteError read_error_from_errno(int error, const std::string& path);
ConfigReadWriteError write_error_from_errno(int error, const std::string& path);

}  // namespace quillon::configure
