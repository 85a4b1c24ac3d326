#pragma once
// PKCS#7 padding of the padded block-cipher contexts: 1 to `block_size`
// bytes, each holding the padding length, so that data already a whole
// number of blocks gains a whole block.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

namespace quillon::provider::operations {

// The padding length when it cannot be written in one byte.
struct Pkcs7PaddingTooLong {
  std::size_t padding_length = 0;
};

// `block_size` is a power of two. The data is taken over; on refusal it is
// wiped before it goes.
std::expected<std::vector<std::uint8_t>, Pkcs7PaddingTooLong> add_pkcs7_padding(std::vector<std::uint8_t> data,
                                                                                std::size_t block_size);

}  // namespace quillon::provider::operations
