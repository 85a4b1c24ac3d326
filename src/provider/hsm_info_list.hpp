#pragma once
// A list of HSMs as the debug logs show it: "[a, b]".

#include "link/hsm_info.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace quillon::provider {

inline std::string debug_list(const std::vector<link::HsmInfo>& infos) {
  std::string out = "[";
  for (std::size_t i = 0; i < infos.size(); ++i) out += (i ? ", " : "") + infos[i].debug_string();
  return out + "]";
}

}  // namespace quillon::provider
