#pragma once
// Sharing one key with other crypto users of an HSM, or withdrawing that
// sharing (opcode 18); the cluster-wide operation sends one per HSM.

#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <vector>

namespace quillon::wire::share_key {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::share_key";

enum class ShareAction : std::uint8_t { Share = 0, Unshare = 1 };

}  // namespace quillon::wire::share_key
namespace quillon::wire::persistent_key_mitigation {

struct PersistentKeyMitigationResponseErrorCases {
  struct ResponseProcessing {
    static constexpr core::ErrorCase row{"ResponseProcessing", "Failed to process the response received.", true, false};
  };
  struct Internal {
    FirmwareError error;
    static constexpr core::ErrorCase row{"Internal", "Persistent key mitigation failed. Reason: {}", true, false};
    auto fields() const { return std::tie(error); }
    const core::QuillonInnerError* source() const { return &error; }
  };
  using List = core::CaseList<ResponseProcessing, Internal>;
};

}  // namespace quillon::wire::persistent_key_mitigation

// The error types, from their table.
#include "wire/key_mgmt/key_share.gen.hpp"

namespace quillon::wire::share_key {

// The HSM takes at most 8 users per request; more are refused by its encoder.
std::expected<HsmRequest, RequestError> create_request(std::uint32_t session_handle, std::uint64_t key_handle,
                                                       std::vector<std::uint16_t> user_ids, ShareAction action);
FirmwareResult process_response(HsmResponse response);

}  // namespace quillon::wire::share_key

namespace quillon::wire::get_single_key_hash {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::get_single_key_hash";
inline constexpr std::size_t kHashLength = 32;

// The SHA-256 hash of one key object (opcode 52).
std::expected<HsmRequest, CreateGetSingleKeyHashRequestError> create_get_single_key_hash_request(
    std::uint32_t session_handle, std::uint64_t key_handle);
// Reply: the 16-byte response sub-header and the 32-byte hash.
std::expected<std::array<std::uint8_t, kHashLength>, FirmwareError> process_get_single_key_hash_response(
    HsmResponse response);

}  // namespace quillon::wire::get_single_key_hash

namespace quillon::wire::persistent_key_mitigation {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::persistent_key_mitigation";
inline constexpr std::uint8_t kMitigationMessage = 20;
inline constexpr std::size_t kRecordSize = 24;

// The message type 20 that asks an HSM to mitigate a persistent key; its
// answer comes back out of band with the same 24-byte record.
struct PersistentKeyMitigation {
  // `key_value` is written little-endian as given (callers pass the handle
  // with its bytes reversed, so it reads big-endian on the wire).
  static HsmRequest create_request(std::uint64_t key_value);
  static std::expected<void, PersistentKeyMitigationResponseError> process_response(const HsmResponse& response);
  static std::expected<std::uint64_t, PersistentKeyMitigationResponseError> read_key_handle_from_response(
      std::span<const std::uint8_t> payload);
};

}  // namespace quillon::wire::persistent_key_mitigation
