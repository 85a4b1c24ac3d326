#include "request_lib/key_split.hpp"

#include "request_lib/common_values.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/return_values.hpp"

#include <algorithm>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::Request;

constexpr std::uint32_t kMaxSplitKeyLabel = 128;
constexpr std::uint32_t kMaxAccess = 8;
constexpr std::uint32_t kSmallBuffer = 183;
constexpr std::uint64_t kSplitShareBit = 1ULL << 41;

bool valid_split_size(std::uint32_t key_type, std::uint32_t length) {
  switch (key_type) {
    case 18: return length >= 1 && length <= 255;
    case 21: return length == 24;
    case 31: return length == 16 || length == 24 || length == 32;
    case 16: return length >= 1 && length <= 800;
    default: return false;
  }
}

// The answer's "too small" code: the HSM's, or the library's when the HSM
// saw nothing wrong.
std::uint32_t too_small(std::uint32_t status) {
  return status == kSmallBuffer ? kSmallBuffer : codes::ERR_BUFFER_TOO_SMALL;
}

}  // namespace

int is_token_template(OptBytes template_bytes) {
  const auto token = get_attribute_template(template_bytes, attribute_id::CKA_TOKEN);
  if (!token) return 1;
  return token->size() >= 10 && (*token)[8] == '1' && ((*token)[9] < '0' || (*token)[9] > '9') ? 1 : 0;
}

std::uint32_t QoxSplitSecretKey(split_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    split_record& r = *record;
    template_args& a = r.args;
    if (!valid_split_size(a.key_type, a.value_length)) return ERR_INVALID_INPUT_PARAMS;
    if (a.label && a.label->size() > kMaxSplitKeyLabel) return codes::ERR_TRY_OTHER_LABEL;
    if (a.id && a.id->size() > kMaxSplitKeyLabel) return codes::ERR_INCORRECT_ARG_LENGTH;
    if (a.session_count > kMaxAccess || a.user_count > kMaxAccess) return ERR_INVALID_INPUT_PARAMS;
    if ((a.session_count > 0 && !a.session_handles) || (a.user_count > 0 && !a.user_ids)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    if (r.flags >= 16 || ((r.flags & 4) != 0 && (r.flags & 0xB) != 0xB)) return ERR_INVALID_INPUT_PARAMS;
    if (r.must_be_zero != 0) return ERR_INVALID_INPUT_PARAMS;
    a.op = template_op::kGenerate;
    a.key_class = 4;
    std::uint32_t size = 0;
    auto built = CreateTemplate(&a, &size, &r.built.count);
    if (!built) return codes::ERR_TEMPLATE_SETUP;
    r.built.bytes = std::move(*built);
    return QoxSplitSecretKeyWithTemplate(record);
  });
}

std::uint32_t QoxSplitSecretKeyWithTemplate(split_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || record->built.bytes.empty() || record->zero_a != 0 || record->zero_b != 0) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    split_record& r = *record;
    Request request(24, request_lib::mask_session(r.session));
    auto block = request.parameter_block(448);
    put_be32(block, 0, r.response ? 1 : 0);
    put_be32(block, 16, 0x400);
    put_be32(block, 24, r.share_count);
    put_be64(block, 32, r.key_handle);
    add_template_input(request, r.built.count, r.built.bytes);
    auto answer = request.output(424);
    if (r.response) request.output(r.response, static_cast<std::uint32_t>(r.response->size()));
    request.sum_params();
    const bool attested = r.attestation != 0 && r.attestation_output.has_value();
    if (attested) {
      const std::uint32_t output_size = request.outputs_total();
      if (output_size > kMaxAttestedOutput) return codes::ERR_INPUT_TOO_BIG;
      if (r.attestation_output->size() < output_size + kAttestation) return codes::ERR_BUFFER_TOO_SMALL;
      request.output(r.attestation_output, kAttestation);
      request.sum_params();
    }
    const std::uint32_t code = request.send(attested ? nullptr : r.packet);
    if (!attested && r.packet != nullptr) return code;
    r.request_id = request.request_id();
    if (attested && is_token_template(ByteSpan(r.built.bytes)) == 0) {
      // Shares of a session key are marked in the attested handle list.
      auto entries = *r.attestation_output;
      for (std::size_t i = 3; i < 3 + kMaxShares && (i + 1) * 8 <= entries.size(); ++i) {
        const std::uint64_t entry = get_be64(entries, i * 8);
        if (entry == 0) break;
        put_be64(entries, i * 8, entry | kSplitShareBit);
      }
    }
    const std::uint32_t status = request.status(code);
    if (status != 0 && status != kSmallBuffer) return status;
    const std::uint32_t returned = get_be32(answer, 16);
    const std::uint32_t room =
        std::min<std::uint32_t>({r.share_count, kMaxShares, static_cast<std::uint32_t>(r.shares.size())});
    if (returned > room) return too_small(status);
    for (std::uint32_t i = 0; i < returned; ++i) r.shares[i] = get_be64(answer, 24 + 8 * i);
    r.share_count = returned;
    if (r.response) {
      const auto reply = request.reply(1);
      if (reply.size() < 6) return too_small(status);
      const std::size_t at = static_cast<std::size_t>(get_be16(reply, 4)) + 8;
      if (at + 4 > reply.size()) return too_small(status);
      r.response_length = 20 + get_be32(reply, at);
      if (r.response->size() < r.response_length) return too_small(status);
    }
    return status;
  });
}

}  // namespace quillon::request_lib
