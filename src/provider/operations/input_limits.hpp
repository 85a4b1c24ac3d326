#pragma once
// The size checks of the gathering operations, made before a piece is added
// so that gathered data never passes its limit, and the removal of PKCS#7
// padding from a padded decryption's plaintext.

#include "core/common_errors.hpp"
#include "core/signature_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace quillon::provider::operations {

inline constexpr std::string_view kCommonTarget = "quillon_provider::qv1::session::common";
inline constexpr std::string_view kValidationTarget = "quillon_provider_common::valid_u64";

// Equal to the limit passes; above it logs both numbers and refuses.
std::expected<void, core::CommonDataError> ensure_data_size_doesnt_exceed_limit(std::size_t length, std::size_t limit);
// The same checks with the wording of the MAC operations' validators.
std::expected<void, core::CommonDataError> ensure_data_size_u64_doesnt_exceed_limit(std::uint64_t length,
                                                                                    std::uint64_t limit);
std::expected<void, core::SignatureError> ensure_signature_size_doesnt_exceed_limit(std::uint64_t length,
                                                                                    std::uint64_t limit);

// `block_size`: 16 for AES, 8 for triple DES. A refused plaintext is wiped
// before it is released; every kind of bad padding byte reads the same.
std::expected<std::vector<std::uint8_t>, core::CommonDataError> get_plaintext_with_padding_removed(
    std::vector<std::uint8_t> plaintext, std::size_t block_size);

}  // namespace quillon::provider::operations
