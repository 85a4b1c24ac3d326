#pragma once
// The library's whole dynamic interface, one row per export: the two
// dynamic-engine entry points a host's loader looks up, the three ENGINE
// life-cycle callbacks and the ten RSA and EC method callbacks. Every other
// place that names the exports takes them from these rows:
//  - the version script: CMake reads the rows (one `X(name)` a line, as
//    written here) and writes exports.map into the build tree
//    (src/engine/CMakeLists.txt); exports.cpp fails to compile when the rows
//    CMake read differ from the rows compiled, or when a row has no function;
//  - the symbol check of the built library (tests/engine/check_library_symbols.sh,
//    given the names by CMake);
//  - the name each export logs under (`run_export(export_name::...)`);
//  - the tests that look the exports up by name.
// Only the standard library here: the host-program tests include it too.

#include <array>
#include <string_view>

#define QUILLON_ENGINE_EXPORTS(X)    \
  X(v_check)                         \
  X(bind_engine)                     \
  X(init_engine)                     \
  X(finish_engine)                   \
  X(destroy_engine)                  \
  X(quillon_rsa_init)                \
  X(quillon_rsa_finish)              \
  X(quillon_rsa_sign)                \
  X(quillon_rsa_private_encrypt)     \
  X(quillon_rsa_private_decrypt)     \
  X(quillon_rsa_mod_exp)             \
  X(quillon_rsa_key_pair_generation) \
  X(quillon_ec_sign)                 \
  X(quillon_ec_sign_setup)           \
  X(quillon_ec_sign_sig)

namespace quillon::engine::export_name {

// Each export's name, as the constant of that name (NUL-terminated).
#define QUILLON_EXPORT_NAME_CONSTANT(name) inline constexpr std::string_view name = #name;
QUILLON_ENGINE_EXPORTS(QUILLON_EXPORT_NAME_CONSTANT)
#undef QUILLON_EXPORT_NAME_CONSTANT

#define QUILLON_EXPORT_NAME_ITEM(name) name,
inline constexpr auto kAll = std::to_array<std::string_view>({QUILLON_ENGINE_EXPORTS(QUILLON_EXPORT_NAME_ITEM)});
#undef QUILLON_EXPORT_NAME_ITEM

}  // namespace quillon::engine::export_name
