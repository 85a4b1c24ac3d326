#pragma once
// Reading the configuration file (or the template of the tool name when there
// is none) and writing it back.

#include "config/quillon_config.hpp"
#include "configure/errors.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::configure {

// The file is walked as the write walks it (a link or a file of another
// user in a directory that someone else may have put it in is refused before
// anything is read); anything but a regular file, or one of more than
// support::kConfigurationFileLimit bytes, is refused without being read. The keys
// the file holds that the document does not define are added to `dropped`,
// when given: writing the document leaves them out.
std::expected<config::QuillonConfig, ConfigReadWriteError> get_quillon_config(
    const std::string& path, std::string_view tool_name, std::vector<config::UnknownKey>* dropped = nullptr);

// The tool name's template as a configuration.
std::expected<config::QuillonConfig, ConfigValueError> default_config(std::string_view tool_name);

// Writes the configuration as indented JSON (two spaces, no final line feed).
// The file is replaced whole: the text goes to a new file beside it (unnamed
// until it is whole, where the file system allows), which is synced and
// renamed over the old one, so that the name holds the old file or the new
// one at every instant. The new file keeps the old one's permission bits,
// owner, group and extended attributes (ACLs among them); a new file gets no
// write permission for group or others. Where the old file cannot be replaced
// so (its directory takes no new file from this user, or its owner cannot be
// kept), nothing is written and the error says why; a path that names no
// regular file (a pipe, a device) is written into. Symbolic links are
// followed to the file they lead to, which is created when missing; a link
// in a directory that another user owns or that its group or any user may
// write, in any position of the path, is followed only when it belongs to
// the writer or to root, and an existing file there is written only under
// the same rule. A missing
// directory is named in the error, for the user to create.
std::expected<void, ConfigReadWriteError> write_updated_config_to_file(const std::string& path,
                                                                       const config::QuillonConfig& config);

// How an error number of opening the file for reading, or of writing it, is
// reported.
ConfigReadWriteError read_error_from_errno(int error, const std::string& path);
ConfigReadWriteError write_error_from_errno(int error, const std::string& path);

}  // namespace quillon::configure
