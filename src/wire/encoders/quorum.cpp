/*
 * Encodes the quorum token commands: get, approve, list and delete tokens, read or set token
 * timeouts, and read or set the M value. An approver's signature is first turned into a
 * mofn_approval, whose packed bytes Qox2ApproveToken3 then places in its request. The encoders
 * check their arguments before building, add inputs and then reply areas, and call sum_params
 * before sending. They keep no state between calls.
 */
#include "wire/encoders/quorum.hpp"

#include "support/openssl/fixed_values.hpp"
#include "wire/encoders/request_builder.hpp"

#include <algorithm>

namespace quillon::wire {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using codes::ERR_INVALID_STRING_OP;
using codes::RET_INVALID_INPUT;
using detail::mask_session;
using detail::RequestBuilder;

constexpr std::uint32_t kQuorumReservedWord = 120;
constexpr std::uint8_t kKvCryptoUser = 1;
constexpr std::uint8_t kKvCryptoOfficer = 2;
constexpr std::uint8_t kKvCryptoPreOfficer = 6;
// The name field lies between the type byte and the signature at byte 33, which leaves it 32
// bytes; a name of 31 does not fill it.
constexpr std::size_t kMaxUserName = 31;

}  // namespace

// Takes the signature by value because its bytes are moved out below. The role is checked first,
// then the name, then the signature length, and the first failure is the one returned.
std::expected<mofn_approval, core::ApproveQuorumTokenError> mofn_approval::try_from_quorum_signature(
    core::QuorumSignature signature) {
  using Error = core::ApproveQuorumTokenError;
  mofn_approval approval;
  // There is no default case, so a new role kind needs a case of its own; otherwise user_type
  // would keep its initial value.
  switch (signature.role.kind()) {
    case core::Role::Kind::Admin: approval.user_type = kKvCryptoOfficer; break;
    case core::Role::Kind::CryptoUser: approval.user_type = kKvCryptoUser; break;
    case core::Role::Kind::UnactivatedAdmin: approval.user_type = kKvCryptoPreOfficer; break;
    case core::Role::Kind::Internal: return std::unexpected(Error(Error::InvalidRole{signature.role}));
  }
  const std::string& name = signature.username;
  if (name.size() > kMaxUserName)
    return std::unexpected(Error(Error::InvalidUsernameLength{name.size(), kMaxUserName}));
  // Qox2GetToken2 ends a name at its first zero byte, so a name with one inside would not be read
  // there as the same user.
  if (name.find('\0') != std::string::npos) return std::unexpected(Error(Error::NullInUsername{}));
  std::copy(name.begin(), name.end(), approval.user_name.begin());
  // Read before the move below, because the error reports the length and the moved-from vector can
  // no longer be relied on for it.
  const std::size_t length = signature.signature.size();
  auto checked = support::Sha256Rsa2048Signature::from_vec_u8(std::move(signature.signature));
  if (!checked) {
    return std::unexpected(Error(Error::InvalidSignatureLength{length, support::Sha256Rsa2048Signature::kLength}));
  }
  std::copy(checked->bytes().begin(), checked->bytes().end(), approval.signature.begin());
  return approval;
}

// Packs the record as user type at 0, name from 1 and signature from 33; bytes not covered stay
// zero.
std::array<std::uint8_t, mofn_approval::kSize> mofn_approval::to_bytes() const {
  std::array<std::uint8_t, kSize> out{};
  out[0] = user_type;
  std::copy(user_name.begin(), user_name.end(), out.begin() + 1);
  std::copy(signature.begin(), signature.end(), out.begin() + 33);
  return out;
}

std::uint32_t Qox2GetToken2(std::uint32_t session, std::uint32_t service, std::uint64_t key_handle, OptBytes user_name,
                            ReplyBuffer token_buffer, const std::uint32_t* token_buffer_size,
                            std::uint32_t request_word, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!user_name || token_buffer == ReplyBuffer::Absent || token_buffer_size == nullptr) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    // Cuts the name at its first zero byte, or keeps it whole if there is none, so a zero-padded
    // buffer works. The limit below applies to the cut name.
    const auto name = user_name->first(
        static_cast<std::size_t>(std::find(user_name->begin(), user_name->end(), 0) - user_name->begin()));
    if (name.size() > kMaxUserName) return ERR_INVALID_STRING_OP;
    RequestBuilder request(218, mask_session(session), kQuorumReservedWord);
    auto block = request.block(104);
    put_be32(block, 8, request_word);
    // The service takes 16 bits here, but 32 bits in the M value commands.
    put_be16(block, 26, static_cast<std::uint16_t>(service));
    put_be64(block, 32, key_handle);
    // The name starts at 56 and can reach byte 86 at most, well inside the 104-byte block.
    std::copy(name.begin(), name.end(), block.begin() + 56);
    request.output(16);
    request.output(*token_buffer_size);
    request.sum_params();
    request.descriptor().key_handle = key_handle;
    return request.send(record);
  });
}

std::uint32_t Qox2ApproveToken3(std::uint32_t session, OptBytes token_record, std::uint16_t token_count,
                                OptBytes tokens, std::uint16_t approval_count,
                                std::optional<std::span<const mofn_approval>> approvals, ReplyBuffer result_buffer,
                                encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!tokens || !approvals || result_buffer == ReplyBuffer::Absent) return RET_INVALID_INPUT;
    // The counts describe the buffers; they must agree.
    if (tokens->size() != kQuorumTokenSize * token_count || approvals->size() != approval_count ||
        (token_record && token_record->size() != kQuorumTokenSize)) {
      return RET_INVALID_INPUT;
    }
    RequestBuilder request(219, mask_session(session), kQuorumReservedWord);
    auto head = request.block(112);
    // 2 says that the head carries a token record from byte 24, 3 that it has none.
    put_be32(head, 8, token_record ? 2 : 3);
    put_be32(head, 12, mask_session(session));
    if (token_record) std::copy(token_record->begin(), token_record->end(), head.begin() + 24);
    put_be16(head, 104, token_count);
    put_be16(head, 106, approval_count);
    request.input(*tokens);
    // One block holds all approvals back to back, so approval i starts at i times kSize. The size
    // check above guarantees that the loop fills exactly this block.
    auto packed = request.block(static_cast<std::uint32_t>(mofn_approval::kSize * approval_count));
    for (std::size_t i = 0; i < approvals->size(); ++i) {
      const auto bytes = (*approvals)[i].to_bytes();
      std::copy(bytes.begin(), bytes.end(), packed.begin() + static_cast<std::ptrdiff_t>(i * mofn_approval::kSize));
    }
    request.output(24);
    // Reserves 4 reply bytes for each approval, so 3 approvals get 12 bytes.
    request.output(4u * approval_count);
    request.sum_params();
    return request.send(record);
  });
}

// The reply area is added whatever the unnamed buffer argument says; the count result is only
// tested for null.
std::uint32_t Qox2ListTokens4(std::uint32_t session, std::uint32_t start_index, ReplyBuffer /*token_buffer*/,
                              const std::uint32_t* token_buffer_size, const std::uint32_t* token_count_result,
                              encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (token_buffer_size == nullptr || token_count_result == nullptr) return RET_INVALID_INPUT;
    RequestBuilder request(220, mask_session(session), kQuorumReservedWord);
    auto block = request.block(24);
    put_be32(block, 12, mask_session(session));
    put_be32(block, 20, start_index);
    request.output(20);
    request.output(*token_buffer_size);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2DeleteToken2(std::uint32_t session, OptBytes token_data, std::uint32_t selector,
                               encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    // Other selector values are refused before a request is built.
    if (selector != 0 && selector != 2 && selector != 4 && selector != 8) return RET_INVALID_INPUT;
    // Empty token data is treated like missing data: the length is sent as 0 and no data input is
    // added.
    const bool with_data = token_data && !token_data->empty();
    // Selector 8 names the key by bytes 8 to 15 of the token data.
    if (selector == 8 && with_data && token_data->size() < 16) return RET_INVALID_INPUT;
    RequestBuilder request(222, mask_session(session), kQuorumReservedWord);
    auto head = request.block(20);
    put_be32(head, 8, selector);
    // This length is little-endian, unlike the other fields written here: 80 is sent as the bytes
    // 50 00 00 00 in hex.
    put_le32(head, 16, with_data ? static_cast<std::uint32_t>(token_data->size()) : 0);
    request.block(4);
    if (with_data) request.input(*token_data);
    request.output(16);
    request.sum_params();
    // Reads bytes 8 to 15, which the 16-byte check above makes sure exist. Without data the
    // descriptor's key handle is not set here.
    if (selector == 8 && with_data) request.descriptor().key_handle = get_be64(*token_data, 8);
    return request.send(record);
  });
}

std::uint32_t Qox2GetTokenTimeout2(std::uint32_t session, const std::uint32_t* first_result,
                                   const std::uint32_t* second_result, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (first_result == nullptr || second_result == nullptr) return RET_INVALID_INPUT;
    RequestBuilder request(224, mask_session(session), kQuorumReservedWord);
    // Reading and setting the timeouts share opcode 224 and a 28-byte block; the word at 8 tells
    // them apart, 1 for reading and 3 for setting.
    put_be32(request.block(28), 8, 1);
    request.output(24);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2SetTokenTimeout2(std::uint32_t session, std::int32_t first_timeout, std::int32_t second_timeout,
                                   std::uint32_t validity_flags, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    // Flag 4 covers the first timeout and flag 8 the second. A negative value is refused only if
    // its flag is set: with flags 4, a second timeout of -1 passes and is sent as 0xFFFFFFFF.
    if (((validity_flags & 4) != 0 && first_timeout < 0) || ((validity_flags & 8) != 0 && second_timeout < 0)) {
      return RET_INVALID_INPUT;
    }
    RequestBuilder request(224, mask_session(session), kQuorumReservedWord);
    auto block = request.block(28);
    put_be32(block, 8, 3);
    put_be32(block, 16, validity_flags);
    put_be32(block, 20, static_cast<std::uint32_t>(first_timeout));
    put_be32(block, 24, static_cast<std::uint32_t>(second_timeout));
    request.output(24);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2GetMValue(std::uint32_t session, std::uint32_t service, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    RequestBuilder request(163, mask_session(session), kQuorumReservedWord);
    // Uses the same 20-byte layout as Qox2SetMValue, with the service at 16, but writes no value
    // at 0.
    put_be32(request.block(20), 16, service);
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

std::uint32_t Qox2SetMValue(std::uint32_t session, std::uint32_t service, std::uint8_t m, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    RequestBuilder request(164, mask_session(session), kQuorumReservedWord);
    auto block = request.block(20);
    // The one-byte value is widened to a 32-bit word, so 2 is sent as 00 00 00 02.
    put_be32(block, 0, m);
    put_be32(block, 16, service);
    request.output(16);
    request.sum_params();
    return request.send(record);
  });
}

}  // namespace quillon::wire
