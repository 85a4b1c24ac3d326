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
    // The file the text came from, when the start-up read one; it is not
    // part of the debug form.
    std::string path;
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
  // One line for the operator: the file and what is wrong with it. The start-up
  // fails before logging exists, so this is all an operator gets to see. The
  // bytes at which a parser gave up are left out: a file named by mistake may
  // hold anything.
  std::string reason() const;
};

}  // namespace quillon::engine
