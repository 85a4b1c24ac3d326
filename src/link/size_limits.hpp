#pragma once
// The size checks of streaming operations that collect their input (or the
// signature to verify) over several steps before anything is sent: each logs
// its failure once at ERROR and returns the common error kind the operation
// wraps into its own error.

#include "core/common_errors.hpp"
#include "core/signature_error.hpp"

#include <cstdint>
#include <expected>

namespace quillon::link::valid_u64 {

// `length` may equal `limit`.
std::expected<void, core::CommonDataError> ensure_data_size_u64_doesnt_exceed_limit(std::uint64_t length,
                                                                                    std::uint64_t limit);
// The signature collected so far (chunk included) against the largest
// signature length.
std::expected<void, core::SignatureError> ensure_signature_size_doesnt_exceed_limit(std::uint64_t length,
                                                                                    std::uint64_t limit);

}  // namespace quillon::link::valid_u64
