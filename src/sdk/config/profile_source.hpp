#pragma once
// Which profile files are read and how: environment overrides, default
// paths under the home directory, expansion of a leading `~`, and the text
// of each file. A missing default file reads as empty; only a file named by
// path can fail the load.

#include "sdk/config/env.hpp"
#include "sdk/config/profile_parser.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace quillon::sdk::config {

struct ProfileFileSources;

inline constexpr std::string_view HOME_EXPANSION_FAILURE_WARNING =
    "home directory expansion was requested (via `~` character) for the profile config file path, but no home "
    "directory could be determined";

enum class Os { Windows, NotWindows };
inline Os os_real() noexcept {
  return Os::NotWindows;
}

class EnvConfigFile {
 public:
  static EnvConfigFile default_of(EnvConfigFileKind kind) { return EnvConfigFile(kind, Which::Default, {}); }
  static EnvConfigFile file_path(EnvConfigFileKind kind, std::string path) {
    return EnvConfigFile(kind, Which::FilePath, std::move(path));
  }
  // The text moves into wiped storage; the caller's string is wiped.
  static EnvConfigFile file_contents(EnvConfigFileKind kind, std::string contents) {
    EnvConfigFile f(kind, Which::FileContents, {});
    f.contents_ = wiped_from(std::move(contents));
    return f;
  }
  enum class Which { Default, FilePath, FileContents };
  Which which() const noexcept { return which_; }
  EnvConfigFileKind kind() const noexcept { return kind_; }
  // The path (FilePath).
  const std::string& text() const noexcept { return text_; }
  // The text given directly (FileContents).
  const WipedString& contents() const noexcept { return contents_; }
  // Contents given directly are never shown.
  void debug(Formatter& f) const;

 private:
  EnvConfigFile(EnvConfigFileKind k, Which w, std::string t) : kind_(k), which_(w), text_(std::move(t)) {}
  EnvConfigFileKind kind_;
  Which which_;
  std::string text_;
  WipedString contents_;
};

// The variable that names a default file in place of its default path.
struct EnvConfigFileInfo {
  std::string_view env;
  std::string_view default_path;
};
EnvConfigFileInfo info(EnvConfigFileKind kind);

// The variable that selects the profile, and the profile read without it.
inline constexpr std::string_view kProfileVariable = "YWK_PROFILE";
inline constexpr std::string_view kDefaultProfile = "default";

// The config file, then the credentials file, unless a caller lists others.
struct EnvConfigFiles {
  std::vector<EnvConfigFile> files = {EnvConfigFile::default_of(EnvConfigFileKind::Config),
                                      EnvConfigFile::default_of(EnvConfigFileKind::Credentials)};
};

// The operating system's error of one file read.
class IoError final : public Error {
 public:
  explicit IoError(std::error_code ec) : ec_(ec) {}
  std::error_code code() const noexcept { return ec_; }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::error_code ec_;
};

class CouldNotReadConfigFile final : public Error {
 public:
  CouldNotReadConfigFile(std::string path, std::error_code cause)
      : path_(std::move(path)), cause_(cause), io_(std::make_shared<const IoError>(cause)) {}
  const std::string& path() const noexcept { return path_; }
  std::error_code cause() const noexcept { return cause_; }
  void display(Formatter& f) const override { f.write_fmt("could not read file `{}`", path_); }
  void debug(Formatter& f) const override;
  const Error* source() const override { return io_.get(); }

 private:
  std::string path_;
  std::error_code cause_;
  std::shared_ptr<const IoError> io_;
};

class EnvConfigFileLoadError final : public Error {
 public:
  explicit EnvConfigFileLoadError(CouldNotReadConfigFile e) : inner_(std::move(e)) {}
  explicit EnvConfigFileLoadError(EnvConfigParseError e) : inner_(std::move(e)) {}
  const CouldNotReadConfigFile* could_not_read() const { return std::get_if<CouldNotReadConfigFile>(&inner_); }
  const EnvConfigParseError* parse_error() const { return std::get_if<EnvConfigParseError>(&inner_); }
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override;

 private:
  std::variant<CouldNotReadConfigFile, EnvConfigParseError> inner_;
};

namespace fs_util {
std::optional<std::string> home_dir(const Env& env, Os os);
}

std::string expand_home(std::string_view path, bool path_is_default, const std::optional<std::string>& home);
// The bytes as text; not UTF-8 reads as empty, with a warning.
WipedString file_contents_to_string(std::string_view path, WipedString bytes);
std::expected<File, EnvConfigFileLoadError> load_config_file(const EnvConfigFile& source,
                                                             const std::optional<std::string>& home, const Fs& fs,
                                                             const Env& env);
// The files in order and the selected profile name (YWK_PROFILE, else "default").
std::expected<ProfileFileSources, EnvConfigFileLoadError> load_sources(const Env& env, const Fs& fs,
                                                                       const EnvConfigFiles& files);

}  // namespace quillon::sdk::config
