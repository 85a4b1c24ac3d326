#include "request_lib/key_derivation.hpp"

#include "request_lib/set_template.hpp"
#include "request_lib/tables.hpp"
#include "wire/return_values.hpp"

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;

constexpr std::uint32_t kMaxDerivedKeyLabel = 128;

bool derivable_type(std::uint32_t key_type) {
  return key_type == 16 || key_type == 18 || key_type == 19 || key_type == 21 || key_type == 31;
}

bool label_too_long(const OptBytes& label) {
  return label && label->size() > kMaxDerivedKeyLabel;
}

std::uint32_t derive_from_attributes(const derive_key_args* args, const derive_attributes* attributes,
                                     bool use_key_m_value) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (args == nullptr || attributes == nullptr) return ERR_INVALID_INPUT_PARAMS;
    const derive_attributes& a = *attributes;
    if (!derivable_type(a.key_type) || label_too_long(a.label)) return ERR_INVALID_INPUT_PARAMS;
    if (use_key_m_value && validate_usekey_mvalue(a.use_key_m_value, a.m_value) != 0) return ERR_INVALID_INPUT_PARAMS;
    template_fields f;
    f.op = template_op::kDerive;
    f.key_class = 4;
    f.key_type = a.key_type;
    f.token = a.token;
    f.session_handles = std::span<const std::uint32_t>(a.sessions);
    f.session_count = a.session_count;
    f.user_ids = std::span<const std::uint16_t>(a.users);
    f.user_count = a.user_count;
    f.m_value = a.m_value;
    f.id = a.id;
    f.label = a.label;
    f.value_length = a.value_length;
    std::uint32_t size = 0, count = 0;
    auto built = use_key_m_value ? SetTemplate4(f, a.use_key_m_value, a.option, nullptr, &size, &count)
                                 : SetTemplate3(f, a.option, nullptr, &size, &count);
    if (!built) return codes::ERR_TEMPLATE_SETUP;
    if (auto code = validateTemplateFromUser2(ByteSpan(*built), &count, template_op::kDerive)) return code;
    return Qox2DeriveKeyCommon(args, ByteSpan(*built), count, nullptr);
  });
}

}  // namespace

std::uint32_t Qox2DeriveKeyCommon(const derive_key_args* args, ByteSpan template_bytes, std::uint32_t count,
                                  encoded_request* packet) {
  if (packet != nullptr) return Qox2DeriveKeyWithTemplate(args, template_bytes, count, packet);
  return request_lib::send_direct(
             [&](encoded_request* built) { return Qox2DeriveKeyWithTemplate(args, template_bytes, count, built); })
      .code_or_result();
}

std::uint32_t QoxDeriveKeyWithTemplate(const derive_request* request) {
  if (request == nullptr) return ERR_INVALID_INPUT_PARAMS;
  return Qox2DeriveKeyCommon(&request->args, ByteSpan(request->built.bytes), request->built.count, nullptr);
}

std::uint32_t QoxDeriveKey(derive_request* request) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (request == nullptr) return ERR_INVALID_INPUT_PARAMS;
    template_args& k = request->key;
    if (validate_usekey_mvalue(k.use_key_m_value, k.m_value) != 0 || !derivable_type(k.key_type) ||
        label_too_long(k.label)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    k.op = template_op::kDerive;
    k.key_class = 4;
    k.kcv.reset();
    k.modulus.reset();
    k.prime.reset();
    k.base.reset();
    k.modulus_bits = k.vendor_number = k.public_exponent = k.modulus_bits2 = k.prime_bits = 0;
    k.no_extension = 1;
    default_attributes_for_backward_compatibility(&k, 4);
    std::uint32_t size = 0;
    auto built = CreateTemplate(&k, &size, &request->built.count);
    if (!built) return codes::ERR_TEMPLATE_SETUP;
    request->built.bytes = std::move(*built);
    if (auto code =
            validateTemplateFromUser2(ByteSpan(request->built.bytes), &request->built.count, template_op::kDerive)) {
      return code;
    }
    return QoxDeriveKeyWithTemplate(request);
  });
}

std::uint32_t Qox2DeriveKey(const derive_key_args* args, const derive_attributes* attributes) {
  return derive_from_attributes(args, attributes, false);
}

std::uint32_t Qox2DeriveKey2(const derive_key_args* args, const derive_attributes* attributes) {
  return derive_from_attributes(args, attributes, true);
}

}  // namespace quillon::request_lib
