#pragma once
// Triple-DES commands: CBC and ECB encrypt and decrypt (opcodes 0x40E and
// 0x50E) and the two triple-DES key probes. Every builder can also name the
// key in the packet's extended header (`extended_header`).

#include "wire/crypto/cases.hpp"
#include "wire/request.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace quillon::wire::des3_encrypt_decrypt {

using Des3Iv = std::array<std::uint8_t, 8>;

namespace des3_cbc {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::des3_encrypt_decrypt::des3_cbc";

}  // namespace des3_cbc
}  // namespace quillon::wire::des3_encrypt_decrypt

// The error types, from their table.
#include "wire/crypto/des3.gen.hpp"

namespace quillon::wire::des3_encrypt_decrypt {
namespace des3_cbc {

// `expected_output_length` 0: no output is announced.
std::expected<HsmRequest, CreateEncryptDes3CbcRequestError> create_encrypt_des3_cbc_request(
    std::uint64_t key_handle, std::uint32_t session_handle, const Des3Iv& iv, crypto::Bytes data,
    std::size_t expected_output_length, bool extended_header);
std::expected<HsmRequest, CreateDecryptDes3CbcRequestError> create_decrypt_des3_cbc_request(
    std::uint64_t key_handle, std::uint32_t session_handle, const Des3Iv& iv, std::span<const std::uint8_t> ciphertext,
    bool extended_header);

}  // namespace des3_cbc

namespace des3_ecb {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::des3_encrypt_decrypt::des3_ecb";

std::expected<HsmRequest, CreateEncryptDes3EcbRequestError> create_encrypt_des3_ecb_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> data, bool extended_header);
std::expected<HsmRequest, CreateDecryptDes3EcbRequestError> create_decrypt_des3_ecb_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> ciphertext,
    bool extended_header);

}  // namespace des3_ecb

namespace common {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::des3_encrypt_decrypt::common";

// The reply of all four triple-DES commands: the whole payload.
std::expected<crypto::Bytes, FirmwareError> process_des3_response(HsmResponse response);

// The probes: 8 zero bytes under a zero IV, announcing no output. Failures
// come boxed: the builder's error, or the extended header's.
std::expected<HsmRequest, core::BoxedError> create_encrypt_init_request_for_des3_key(std::uint64_t key_handle,
                                                                                     std::uint32_t session_handle,
                                                                                     bool extended_header);
std::expected<HsmRequest, core::BoxedError> create_decrypt_init_request_for_des3_key(std::uint64_t key_handle,
                                                                                     std::uint32_t session_handle,
                                                                                     bool extended_header);
// An invalid-length refusal proves the key. Any other answer is the failure:
// the firmware error, or, for a success status, the error that a success
// came where a refusal was due.
std::expected<void, core::BoxedError> process_encrypt_init_response_for_des3_key(HsmResponse response);
std::expected<void, core::BoxedError> process_decrypt_init_response_for_des3_key(HsmResponse response);

}  // namespace common

}  // namespace quillon::wire::des3_encrypt_decrypt
