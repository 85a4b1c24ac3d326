#pragma once
// Masked objects: a key or user of one HSM in the cluster-wrapped form in
// which another HSM of the cluster accepts it. Extraction (opcode 240 for a
// key, 129 for a user) reads it out; insertion (241, or 130 to force the
// object onto a given handle) hands it to another HSM.
//
// Extraction reply: the 16-byte response sub-header, the big-endian length
// L (at most 5120), then the masked object.

#include "core/error_cases.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/packet_errors.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace quillon::wire::object_extraction {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::object_extraction";
inline constexpr std::uint32_t kMaxMaskedObjectLength = 5120;

struct ProcessExtractMaskedObjectResponseErrorCases {
  struct HsmResponseProcessingFailed {
    static constexpr core::ErrorCase row{"HsmResponseProcessingFailed", "Failed to create HsmResponse structure.",
                                         false, false};
  };
  struct InvalidObjectLen {
    static constexpr core::ErrorCase row{"InvalidObjectLen", "Length of the object is invalid", false, false};
  };
  struct FirmwareError {
    wire::FirmwareError error;
    static constexpr core::ErrorCase row{"FirmwareError", "HSM returned error. Error: {}", false, false};
    const core::QuillonInnerError& inner() const { return error; }
    std::string text() const { return core::format_error_text(row.text, error.to_string()); }
  };
  using HsmOperationFailed = key_mgmt::Boxed<"HsmOperationFailed", "HSM returned error. Error: {}">;
  using List = core::CaseList<HsmResponseProcessingFailed, InvalidObjectLen, FirmwareError, HsmOperationFailed>;
};

}  // namespace quillon::wire::object_extraction
namespace quillon::wire::insert_masked_object {

struct InsertMaskedObjectRequestErrorCases {
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
  struct InvalidObjectDataSize {
    std::uint32_t min;
    std::uint32_t max;
    std::uint64_t length;
    static constexpr core::ErrorCase row{"InvalidObjectDataSize", "Object Data Len {} not in range {}-{}", true, false};
    auto fields() const { return std::tie(min, max, length); }
    std::string text() const { return core::format_error_text(row.text, length, min, max); }
  };
  using InternalError = key_mgmt::Boxed<"InternalError", "Failed to create ExtractMaskedObject request. Error: {}">;
  using List = core::CaseList<FfiUnhandledRc, InvalidObjectDataSize, InternalError>;
};

}  // namespace quillon::wire::insert_masked_object

// The error types, from their table.
#include "wire/key_mgmt/masked_object.gen.hpp"

namespace quillon::wire::object_extraction {

// `user`: the object is a user, not a key.
std::expected<HsmRequest, ExtractMaskedObjectRequestError> create_extract_masked_object_request(
    std::uint32_t session_handle, std::uint64_t object_handle, bool user);
std::expected<std::vector<std::uint8_t>, ProcessExtractMaskedObjectResponseError>
process_hsm_response_to_extract_masked_object(HsmResponse response);

}  // namespace quillon::wire::object_extraction

namespace quillon::wire::insert_masked_object {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::insert_masked_object";

// `object_handle`: the handle the object takes on the target HSM, 0 to let
// the HSM choose. `force`: the forced form (opcode 130).
std::expected<HsmRequest, InsertMaskedObjectRequestError> create_insert_masked_object_request(
    std::uint32_t session_handle, std::uint64_t object_handle, std::span<const std::uint8_t> masked_object, bool force);
std::expected<HsmRequest, InsertMaskedObjectRequestError> create_insert_masked_object_request_without_force_insert(
    std::uint32_t session_handle, std::uint64_t object_handle, std::span<const std::uint8_t> masked_object);
FirmwareResult process_hsm_response_to_insert_masked_object(const HsmResponse& response);

// The outcome of a cluster-wide insertion on one HSM: its reply, or the
// error that kept it from answering.
using InsertOutcome = std::expected<HsmResponse, core::BoxedError>;
// One error per HSM that did not insert the object, in input order; empty
// when every HSM accepted it.
std::vector<core::BoxedError> fold_insert_masked_object_responses(std::vector<InsertOutcome> outcomes);

}  // namespace quillon::wire::insert_masked_object
