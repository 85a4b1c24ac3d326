#include "sdk/config/profile_source.hpp"

#include "log/log.hpp"
#include "sdk/config/profile_sections.hpp"
#include "sdk/types/utf8.hpp"

#include <filesystem>

namespace quillon::sdk::config {

namespace {
constexpr std::string_view kSourceTarget = "ywk_runtime::env_config::source";
constexpr std::string_view kFsTarget = "ywk_runtime::fs_util";

}  // namespace

EnvConfigFileInfo info(EnvConfigFileKind kind) {
  if (kind == EnvConfigFileKind::Config) return {"YWK_CONFIG_FILE", "~/.ywk/config"};
  return {"YWK_SHARED_CREDENTIALS_FILE", "~/.ywk/credentials"};
}

void IoError::display(Formatter& f) const {
  f.write(ec_.message());
}
void IoError::debug(Formatter& f) const {
  f.write_fmt("Os {{ code: {}, message: \"{}\" }}", ec_.value(), ec_.message());
}

void EnvConfigFile::debug(Formatter& f) const {
  switch (which_) {
    case Which::Default: f.debug_tuple("Default").field(kind_).finish(); return;
    case Which::FilePath:
      f.debug_struct("FilePath").field("kind", kind_).field("path", std::string_view(text_)).finish();
      return;
    case Which::FileContents:
      f.debug_struct("FileContents")
          .field("kind", kind_)
          .field("contents", std::string_view("** redacted **"))
          .finish();
      return;
  }
}

void CouldNotReadConfigFile::debug(Formatter& f) const {
  f.debug_struct("CouldNotReadConfigFile").field("path", std::string_view(path_)).field("cause", *io_).finish();
}

void EnvConfigFileLoadError::display(Formatter& f) const {
  if (could_not_read()) {
    could_not_read()->display(f);
  } else {
    f.write("could not parse profile file");
  }
}

void EnvConfigFileLoadError::debug(Formatter& f) const {
  if (auto* e = could_not_read()) {
    f.debug_tuple("CouldNotReadFile").field(*e).finish();
  } else {
    f.debug_tuple("ParseError").field(*parse_error()).finish();
  }
}

const Error* EnvConfigFileLoadError::source() const {
  if (auto* e = could_not_read()) return e->source();
  return parse_error();
}

namespace fs_util {

std::optional<std::string> home_dir(const Env& env, Os os) {
  if (auto home = env.get("HOME")) {
    log::debug(kFsTarget, "loaded home directory src=HOME");
    return *home;
  }
  if (os == Os::NotWindows) return std::nullopt;
  if (auto profile = env.get("USERPROFILE")) {
    log::debug(kFsTarget, "loaded home directory src=USERPROFILE");
    return *profile;
  }
  auto drive = env.get("HOMEDRIVE");
  auto path = env.get("HOMEPATH");
  if (drive && path) {
    log::debug(kFsTarget, "loaded home directory src=HOMEDRIVE/HOMEPATH");
    return *drive + *path;
  }
  return std::nullopt;
}

}  // namespace fs_util

std::string expand_home(std::string_view path, bool path_is_default, const std::optional<std::string>& home) {
  const std::filesystem::path p{std::string(path)};
  auto it = p.begin();
  // A first component that is a root ("/") or anything but a lone "~" stays.
  if (it == p.end() || p.has_root_directory() || it->native() != "~") return std::string(path);
  std::filesystem::path out;
  if (home) {
    log::debug(kSourceTarget, "performing home directory substitution home={} path={}", *home, path);
    out = *home;
  } else {
    if (!path_is_default) log::warn(kSourceTarget, "HOME_EXPANSION_FAILURE_WARNING={}", HOME_EXPANSION_FAILURE_WARNING);
    out = "~";
  }
  for (++it; it != p.end(); ++it) {
    // Separators collapse and "." components after the first drop, as the
    // platform's own component walk does.
    if (it->empty() || it->native() == ".") continue;
    out /= *it;
  }
  return out.native();
}

WipedString file_contents_to_string(std::string_view path, WipedString bytes) {
  if (auto pos = utf8_error_position(bytes)) {
    log::warn(kSourceTarget, "config file did not contain utf-8 encoded data path={} error=invalid utf-8 at byte {}",
              path, *pos);
    return {};
  }
  return bytes;
}

std::expected<File, EnvConfigFileLoadError> load_config_file(const EnvConfigFile& source,
                                                             const std::optional<std::string>& home, const Fs& fs,
                                                             const Env& env) {
  File file;
  file.kind = source.kind();
  switch (source.which()) {
    case EnvConfigFile::Which::Default: {
      const EnvConfigFileInfo ki = info(source.kind());
      auto over = env.get(ki.env);
      const std::string path_text = over ? *over : std::string(ki.default_path);
      const std::string expanded = expand_home(path_text, !over.has_value(), home);
      if (expanded != path_text)
        log::debug(kSourceTarget, "home directory expanded before={} after={}", path_text, expanded);
      auto data = fs.read_secret_to_end(expanded);
      WipedString bytes;
      if (data) {
        bytes = std::move(*data);
      } else if (data.error() == std::errc::no_such_file_or_directory && path_text == ki.default_path) {
        log::debug(kSourceTarget, "config file not found path={}", expanded);
      } else if (data.error() == std::errc::no_such_file_or_directory) {
        log::warn(kSourceTarget, "config file overridden via environment variable not found path={} env={}", expanded,
                  ki.env);
      } else {
        log::warn(kSourceTarget, "failed to read config file path={} error={}", expanded, data.error().message());
      }
      file.contents = file_contents_to_string(expanded, std::move(bytes));
      file.path = expanded;
      break;
    }
    case EnvConfigFile::Which::FilePath: {
      auto data = fs.read_secret_to_end(source.text());
      if (!data) return std::unexpected(EnvConfigFileLoadError(CouldNotReadConfigFile(source.text(), data.error())));
      file.contents = file_contents_to_string(source.text(), std::move(*data));
      file.path = source.text();
      break;
    }
    case EnvConfigFile::Which::FileContents: file.contents = source.contents(); break;
  }
  log::debug(kSourceTarget, "config file loaded path={} size={}", file.path.value_or("None"), file.contents.size());
  return file;
}

std::expected<ProfileFileSources, EnvConfigFileLoadError> load_sources(const Env& env, const Fs& fs,
                                                                       const EnvConfigFiles& files) {
  const auto home = fs_util::home_dir(env, os_real());
  ProfileFileSources out;
  for (const EnvConfigFile& source : files.files) {
    log::debug(kSourceTarget, "load_config_file file={}", debug_string(source));
    auto file = load_config_file(source, home, fs, env);
    if (!file) return std::unexpected(std::move(file.error()));
    out.files.push_back(std::move(*file));
  }
  auto profile = env.get(kProfileVariable);
  out.profile = profile ? *profile : std::string(kDefaultProfile);
  return out;
}

}  // namespace quillon::sdk::config
