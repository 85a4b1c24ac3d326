/*
 * Encodes the commands that read the policy set and set a policy. Both fill in the descriptor's
 * lengths and parameters themselves instead of calling sum_params, and do so last, once the totals
 * are final.
 */
#include "wire/encoders/policy.hpp"

#include "wire/encoders/request_builder.hpp"

namespace quillon::wire {
namespace {
using detail::mask_session;
using detail::RequestBuilder;
constexpr std::uint32_t kPolicyReservedWord = 120;
}  // namespace

std::uint32_t Qox2GetPolicySet(const GetPolicySetArguments* arguments, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (arguments == nullptr) return codes::ERR_INVALID_INPUT_PARAMS;
    RequestBuilder request(114, mask_session(arguments->session), kPolicyReservedWord);
    request.output(8);
    if (arguments->policy_buffer == ReplyBuffer::Given) request.output(arguments->buffer_size);
    auto& d = request.descriptor();
    d.param1 = 0;
    d.input_length = 0;
    // Both fields hold the whole reply size: a 1000-byte buffer gives 1008, no buffer gives 8.
    d.param2 = d.output_length = static_cast<std::uint16_t>(request.outputs_total());
    return request.send(record);
  });
}

std::uint32_t Qox2SetPolicy(const SetPolicyArguments* arguments, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (arguments == nullptr || arguments->policy == nullptr) return codes::ERR_INVALID_INPUT_PARAMS;
    const PolicyBlob& policy = *arguments->policy;
    RequestBuilder request(113, mask_session(arguments->session), kPolicyReservedWord);
    // The head is sent even for empty data, with a length of 0 at 68.
    auto head = request.block(72);
    put_be32(head, 64, policy.first_word);
    put_be32(head, 68, static_cast<std::uint32_t>(policy.data.size()));
    request.input(policy.data);
    auto& d = request.descriptor();
    d.param1 = 0;
    d.param2 = 0;
    // Counts head and data together, so 100 data bytes give 172, while the word at 68 holds 100.
    d.input_length = static_cast<std::uint16_t>(request.inputs_total());
    d.output_length = 0;
    return request.send(record);
  });
}

}  // namespace quillon::wire
