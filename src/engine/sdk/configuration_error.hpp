#pragma once
// Why the engine's start-up services could not come up. It has no display
// text of its own: the engine context logs its debug form.

#include <string>
#include <variant>

namespace quillon::engine {

struct InitializeConfigurationError {
  struct FileNameInvalid {
    std::string raw_value;
  };
  struct FileNotFound {
    std::string path;
  };
  struct IoOtherError {
    std::string path;
    std::string error;
  };
  struct PermissionDeniedError {
    std::string path;
  };
  // The runtime could not be built. (The variant keeps its historical
  // spelling; operators search logs for it.)
  struct IntializationError {};
  struct Deserialization {
    std::string error;
  };
  struct ParentFilePath {
    std::string path;
  };
  struct Filename {
    std::string path;
  };

  using Value = std::variant<FileNameInvalid, FileNotFound, IoOtherError, PermissionDeniedError, IntializationError,
                             Deserialization, ParentFilePath, Filename>;
  Value value;

  // The variant name, then its values in parentheses, texts quoted:
  // FileNotFound("/opt/quillon/etc/quillon-dyn.cfg").
  std::string debug_string() const;
};

}  // namespace quillon::engine
