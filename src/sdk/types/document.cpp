/*
 * Looks up members of a JSON-like value and writes its debug form as the case name around the
 * content, such as `Bool(true)`. Nested arrays and objects recurse through `write_debug`, which
 * calls `debug` again for each element.
 */
#include "sdk/types/document.hpp"

namespace quillon::sdk {

const Document* Document::get(std::string_view key) const {
  const Object* object = as_object();
  // A value that is no object and a missing key both give a null pointer; a member that holds null
  // gives a pointer to a null document.
  if (object == nullptr) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

void Document::debug(Formatter& f) const {
  if (is_null()) {
    f.write("Null");
  } else if (const bool* b = as_bool()) {
    f.debug_tuple("Bool").field(*b).finish();
  } else if (const Number* n = as_number()) {
    f.debug_tuple("Number").field(*n).finish();
  } else if (const std::string* s = as_string()) {
    f.debug_tuple("String").field(*s).finish();
  } else if (const Array* a = as_array()) {
    f.debug_tuple("Array").field(*a).finish();
  } else {
    // `write_debug` has no case for `std::map`, so this wrapper supplies the `debug` member it
    // looks for.
    struct Members {
      const Object& object;
      void debug(Formatter& f) const {
        auto m = f.debug_map();
        for (const auto& [k, v] : object) m.entry(k, v);
        m.finish();
      }
    };
    f.debug_tuple("Object").field(Members{*as_object()}).finish();
  }
}

}  // namespace quillon::sdk
