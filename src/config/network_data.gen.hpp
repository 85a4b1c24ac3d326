// clang-format off
// Generated from src/config/network_data.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by network_data.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::config {
class NetworkDataError;
}  // namespace quillon::config

namespace quillon::config::network_data_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct AddressNotFoundInMap {
#line 5 "src/config/network_data.def"
  std::string hostname;
#line 28 "src/config/network_data.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"AddressNotFoundInMap", "Address not found in translation map: {}.", false, false};
  auto fields() const { return std::tie(hostname); }
  friend bool operator==(const AddressNotFoundInMap&, const AddressNotFoundInMap&) = default;
};
struct AddressNotCorrectlyFormatted {
#line 6 "src/config/network_data.def"
  std::string address;
#line 36 "src/config/network_data.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"AddressNotCorrectlyFormatted", "Address not correctly formatted: {}.", false, false};
  auto fields() const { return std::tie(address); }
  friend bool operator==(const AddressNotCorrectlyFormatted&, const AddressNotCorrectlyFormatted&) = default;
};
struct InvalidHostnameProvided {
#line 7 "src/config/network_data.def"
  std::string host;
#line 44 "src/config/network_data.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidHostnameProvided", "Invalid hostname provided: {}.", false, false};
  auto fields() const { return std::tie(host); }
  friend bool operator==(const InvalidHostnameProvided&, const InvalidHostnameProvided&) = default;
};
struct InvalidPortProvided {
#line 8 "src/config/network_data.def"
  std::string port;
#line 52 "src/config/network_data.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidPortProvided", "Invalid port provided: {}.", false, false};
  auto fields() const { return std::tie(port); }
  friend bool operator==(const InvalidPortProvided&, const InvalidPortProvided&) = default;
};
struct InvalidProxyTypeProvided {
#line 9 "src/config/network_data.def"
  std::string text;
#line 60 "src/config/network_data.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidProxyTypeProvided", "Invalid proxy type provided: {}. The valid values are loose, passthrough, strict.", false, false};
  auto fields() const { return std::tie(text); }
  friend bool operator==(const InvalidProxyTypeProvided&, const InvalidProxyTypeProvided&) = default;
};
struct TranslationFailed {
#line 10 "src/config/network_data.def"
  core::BoxedError error;
#line 68 "src/config/network_data.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"TranslationFailed", "Unable to translate address. Error: {}", false, false};
  auto fields() const { return std::tie(error); }
  friend bool operator==(const TranslationFailed&, const TranslationFailed&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::config::network_data_error
namespace quillon::config {

#line 12 "src/config/network_data.def"
class NetworkDataError : public ::quillon::core::VariantError<NetworkDataError, network_data_error::AddressNotFoundInMap, network_data_error::AddressNotCorrectlyFormatted, network_data_error::InvalidHostnameProvided, network_data_error::InvalidPortProvided, network_data_error::InvalidProxyTypeProvided, network_data_error::TranslationFailed> {
#line 82 "src/config/network_data.gen.hpp"
 public:
  using VariantError::VariantError;
  using AddressNotFoundInMap = network_data_error::AddressNotFoundInMap;
  using AddressNotCorrectlyFormatted = network_data_error::AddressNotCorrectlyFormatted;
  using InvalidHostnameProvided = network_data_error::InvalidHostnameProvided;
  using InvalidPortProvided = network_data_error::InvalidPortProvided;
  using InvalidProxyTypeProvided = network_data_error::InvalidProxyTypeProvided;
  using TranslationFailed = network_data_error::TranslationFailed;
};
}  // namespace quillon::config
extern template struct quillon::core::ErrorBodies<quillon::config::NetworkDataError>;

