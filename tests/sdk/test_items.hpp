#pragma once
// Item types the configuration-bag and type-erasure tests store.

#include "sdk/types/config_bag.hpp"

#include <string>
#include <string_view>

namespace quillon::sdk::testing {

struct Region {
  using Storer = StoreReplace<Region>;
  static constexpr std::string_view type_name = "ywk_types::region::Region";
  std::string name;
  void debug(Formatter& f) const { f.debug_tuple("Region").field(name).finish(); }
};

}  // namespace quillon::sdk::testing
