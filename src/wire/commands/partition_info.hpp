#pragma once
// Partition information: sent during connection set-up with the partition
// name of the server details; its record identifies the HSM and its FIPS state.

#include "wire/commands/error_cases.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace quillon::wire::get_partition_info {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::get_partition_info";
inline constexpr std::size_t kMaxPartitionNameLength = 15;
inline constexpr std::size_t kReplySize = 264;

// The 248 bytes that follow the response sub-header, returned as they stand.
struct PartitionRecord {
  static constexpr std::size_t kSize = 248;
  std::array<std::uint8_t, kSize> bytes{};

  // Bytes 20..24 and 24..28, the two big-endian numbers that identify the HSM.
  std::uint32_t first_hsm_id() const;
  std::uint32_t second_hsm_id() const;
  // Byte 48: the partition's FIPS state.
  std::uint8_t fips_state() const { return bytes[48]; }
  friend bool operator==(const PartitionRecord&, const PartitionRecord&) = default;
};

struct CreateGetPartitionInfoRequestErrorCases {
  struct FfiUnhandledRc {
    std::uint32_t code;
    static constexpr core::ErrorCase row{"FfiUnhandledRc", "Unhandled return code received from qv1_api. Code: {}.",
                                         true, false};
    auto fields() const { return std::tie(code); }
    std::string text() const;
  };
  using InternalError =
      commands::BoxedTextCase<"InternalError", "Failed to create GetPartitionInfo request. Error: {}">;
  using InvalidPartitionNameSlice =
      commands::PlainCase<"InvalidPartitionNameSlice", "An invalid partition name was passed.">;
  using List = core::CaseList<FfiUnhandledRc, InternalError, InvalidPartitionNameSlice>;
};
class CreateGetPartitionInfoRequestError
    : public core::CaseError<CreateGetPartitionInfoRequestError, CreateGetPartitionInfoRequestErrorCases> {
 public:
  using CaseError::CaseError;
  // An encoder failure (logged): a return code keeps its number, the rest is
  // boxed as `InternalError`.
  static CreateGetPartitionInfoRequestError from(const HsmRequestFfiError& error);
};

// The request for the partition named by the first 15 bytes (at most) of
// `partition_name`.
std::expected<HsmRequest, CreateGetPartitionInfoRequestError> create_get_partition_info_request(
    std::uint32_t session_handle, std::span<const std::uint8_t> partition_name);

// The partition record of an exactly 264-byte reply.
std::expected<PartitionRecord, FirmwareError> process_get_partition_info_response(const HsmResponse& response);

}  // namespace quillon::wire::get_partition_info

// The bodies of the error types, from their table.
#include "wire/commands/partition_info.gen.hpp"
