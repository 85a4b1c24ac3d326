#pragma once
// The settings a client's builder stores for its endpoint rules, beside the
// region (`config::Region`): the FIPS and dual-stack switches and the
// endpoint URL override.

#include "sdk/types/config_bag.hpp"

#include <string>
#include <string_view>

namespace quillon::sdk::endpoints {

struct UseFips {
  using Storer = StoreReplace<UseFips>;
  static constexpr std::string_view type_name = "UseFips";
  bool value = false;
  void debug(Formatter& f) const { f.debug_tuple("UseFips").field(value).finish(); }
};

struct UseDualStack {
  using Storer = StoreReplace<UseDualStack>;
  static constexpr std::string_view type_name = "UseDualStack";
  bool value = false;
  void debug(Formatter& f) const { f.debug_tuple("UseDualStack").field(value).finish(); }
};

struct EndpointUrl {
  using Storer = StoreReplace<EndpointUrl>;
  static constexpr std::string_view type_name = "EndpointUrl";
  std::string value;
  void debug(Formatter& f) const { f.debug_tuple("EndpointUrl").field(value).finish(); }
};

}  // namespace quillon::sdk::endpoints
