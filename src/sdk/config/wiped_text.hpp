#pragma once
// Text of the profile files, which may hold secret keys and tokens: every
// buffer it occupies (also the ones outgrown while it is built) is wiped when
// released.

#include "crypto/api/wipe.hpp"

#include <string>
#include <string_view>

namespace quillon::sdk::config {

using WipedString = std::basic_string<char, std::char_traits<char>, crypto::WipingAllocator<char>>;

inline WipedString wiped_copy(std::string_view text) {
  return WipedString(text.data(), text.size());
}

// Copies the text and wipes the string it came from (also a short text held
// inside the string object itself).
inline WipedString wiped_from(std::string&& text) {
  WipedString out(text.data(), text.size());
  crypto::wipe(text.data(), text.capacity());
  text.clear();
  return out;
}

}  // namespace quillon::sdk::config
