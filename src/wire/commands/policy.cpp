/*
 * Lists the policies of an HSM and switches a single one on or off, translating between wire ids
 * and core::Policy. The list reply is an 8-byte head followed by 9-byte entries, which
 * PolicyInfo::read decodes one at a time and policy_from_id maps to the enum. Setting goes the
 * other way through policy_id, which has no id for Undefined, so such a request is refused before
 * encoding.
 */
#include "wire/commands/policy.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/commands/expected_try.hpp"
#include "wire/encoders/policy.hpp"

#include <array>

namespace quillon::wire::policy {

core::Policy policy_from_id(std::uint32_t id) {
  switch (id) {
    case kManagementLoggingId: return core::Policy::ManagementLogging;
    case kCryptographyLoggingId: return core::Policy::CryptographyLogging;
    case kMtlsEnforceId: return core::Policy::MtlsEnforce;
    // An id without a name is not an error: its entry stays in the list as Undefined, so a list
    // can hold several of them.
    default: return core::Policy::Undefined;
  }
}

std::optional<std::uint32_t> policy_id(core::Policy policy) {
  switch (policy) {
    case core::Policy::ManagementLogging: return kManagementLoggingId;
    case core::Policy::CryptographyLogging: return kCryptographyLoggingId;
    case core::Policy::MtlsEnforce: return kMtlsEnforceId;
    case core::Policy::Undefined: return std::nullopt;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new policy is added without an id.
  return std::nullopt;
}

std::expected<PolicyInfo, support::ConversionError> PolicyInfo::read(support::ByteReader& reader) {
  PolicyInfo info;
  std::uint32_t id = 0;
  std::span<const std::uint8_t> unread;
  std::uint8_t flag = 0;
  QUILLON_TRY(id, reader.read_u32_be());
  // Four bytes between the id and the flag are stepped over without being interpreted; without
  // this the flag would be read from the wrong place.
  QUILLON_TRY(unread, reader.take(4));
  QUILLON_TRY(flag, reader.read_u8());
  // Only 0 and 1 are accepted. A 2 fails the read instead of counting as enabled.
  if (flag > 1) return std::unexpected(support::ConversionError(support::ConversionError::IntConversionError{}));
  // The condition covers both sides of the or: an id from 513 to 519, or the mTLS id, is kept, and
  // other ids become 0. Thus 515 stays 515, while 512 turns into 0 unless it is kMtlsEnforceId.
  info.policy_id = (id >= 513 && id <= 519) || id == kMtlsEnforceId ? id : 0;
  info.enabled = flag == 1;
  return info;
}

namespace list_policy {
namespace {

struct PolicyHead {
  std::uint16_t count = 0;
  std::uint16_t area_size = 0;
};

std::expected<PolicyHead, support::ConversionError> read_head(support::ByteReader& reader) {
  PolicyHead head;
  std::span<const std::uint8_t> unread;
  QUILLON_TRY(head.count, reader.read_u16_be());
  QUILLON_TRY(head.area_size, reader.read_u16_be());
  // Moves past the last four bytes of the head, so that the first entry starts at offset 8.
  QUILLON_TRY(unread, reader.take(4));
  return head;
}

}  // namespace

std::expected<HsmRequest, CreateListPolicyRequestError> create_request(std::uint32_t session_handle) {
  log::trace(kLogTarget, "Creating list policy request packet");
  const GetPolicySetArguments arguments{session_handle, kEntryCapacity, kReplyBufferSize, ReplyBuffer::Given};
  auto request = HsmRequest::from_qox2_fn(
      BodySecrecy::Plain, [&](encoded_request* record) { return Qox2GetPolicySet(&arguments, record); });
  if (!request) return std::unexpected(CreateListPolicyRequestError::from(request.error()));
  return std::move(*request);
}

std::expected<ListPolicyResponse, FirmwareError> process_response(const HsmResponse& response) {
  if (auto status = response.verify_header(); !status) return std::unexpected(status.error());
  support::ByteReader reader(response.payload());
  auto head = read_head(reader);
  if (!head) return std::unexpected(FirmwareError::from(head.error()));
  // Catches a reply cut short before any entry is decoded. The area size is used only for this
  // comparison; the loop below runs on the count.
  if (reader.remaining() < head->area_size) {
    log::error(kLogTarget, "Failed to process response. The remaining size is too small");
    return std::unexpected(FirmwareError(FirmwareErrorKind::HsmResponseProcessing));
  }
  ListPolicyResponse policies;
  // Two entries consume 18 bytes. The index has the same type as the count and stops on reaching
  // it, so even 65535 entries end without wrapping.
  for (std::uint16_t i = 0; i < head->count; ++i) {
    auto info = PolicyInfo::read(reader);
    // One unreadable entry discards the policies collected so far; callers get the full list or an
    // error.
    if (!info) return std::unexpected(FirmwareError::from(info.error()));
    policies.push_back(PolicySetting{policy_from_id(info->policy_id), info->enabled});
  }
  return policies;
}

}  // namespace list_policy

namespace set_policy {

std::expected<HsmRequest, CreateSetPolicyRequestError> create_request(std::uint32_t session_handle,
                                                                      PolicySetting policy) {
  const auto id = policy_id(policy.policy);
  if (!id) return std::unexpected(CreateSetPolicyRequestError(CreateSetPolicyRequestError::InvalidPolicyError{}));
  const std::array<std::uint8_t, 1> value{static_cast<std::uint8_t>(policy.enabled ? 1 : 0)};
  // The arguments point to this blob, which is built from the one-byte value above, so all three
  // locals must outlive the encoder call.
  const PolicyBlob blob{*id, value};
  log::trace(kLogTarget, "Creating request for SetPolicy");
  const SetPolicyArguments arguments{session_handle, &blob};
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain,
                                          [&](encoded_request* record) { return Qox2SetPolicy(&arguments, record); });
  if (!request) return std::unexpected(CreateSetPolicyRequestError::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  if (auto status = response.verify_header(); !status) return status;
  log::trace(kLogTarget, "Verified response for SetPolicy");
  return {};
}

}  // namespace set_policy

}  // namespace quillon::wire::policy

// The compiled bodies of the error types declared in the header.
#include "wire/commands/policy.gen.inc"
