// clang-format off
// Generated from src/support/owned_path.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by owned_path.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

namespace quillon::support::path_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct DirectoryMissing {
#line 5 "src/support/owned_path.def"
  std::string directory;
#line 23 "src/support/owned_path.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DirectoryMissing", "the directory {} does not exist", false, false};
  auto fields() const { return std::tie(directory); }
  friend bool operator==(const DirectoryMissing&, const DirectoryMissing&) = default;
};
struct DirectoryNotSearchable {
#line 6 "src/support/owned_path.def"
  std::string directory;
#line 31 "src/support/owned_path.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DirectoryNotSearchable", "the directory {} is not searchable by this user", false, false};
  auto fields() const { return std::tie(directory); }
  friend bool operator==(const DirectoryNotSearchable&, const DirectoryNotSearchable&) = default;
};
// `directory`: the directory that holds the link or the file; `shared_by`:
// who else may have a hand in it, the rest of a clause that starts with
// "which" ("another user (uid 65534) owns", "any user may write").
struct LinkNotFollowed {
#line 10 "src/support/owned_path.def"
  std::string link; std::string directory; std::string shared_by;
#line 42 "src/support/owned_path.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"LinkNotFollowed", "the symbolic link {} belongs neither to this user nor to root and is in the directory {}, which {}, so it is not followed", false, false};
  auto fields() const { return std::tie(link, directory, shared_by); }
  friend bool operator==(const LinkNotFollowed&, const LinkNotFollowed&) = default;
};
struct PlantedFile {
#line 11 "src/support/owned_path.def"
  std::string file; std::string directory; std::string shared_by;
#line 50 "src/support/owned_path.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"PlantedFile", "the file {} belongs neither to this user nor to root and is in the directory {}, which {}, so it is not opened", false, false};
  auto fields() const { return std::tie(file, directory, shared_by); }
  friend bool operator==(const PlantedFile&, const PlantedFile&) = default;
};
// `kind`: what the file is instead ("a named pipe", "a character device", ...).
struct NotRegular {
#line 13 "src/support/owned_path.def"
  std::string file; std::string kind;
#line 59 "src/support/owned_path.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"NotRegular", "the file {} is {}, not a regular file, so it is not read", false, false};
  auto fields() const { return std::tie(file, kind); }
  friend bool operator==(const NotRegular&, const NotRegular&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::support::path_error
#line 15 "src/support/owned_path.def"
extern template struct quillon::core::ErrorBodies<quillon::support::PathError>;
#line 71 "src/support/owned_path.gen.hpp"

