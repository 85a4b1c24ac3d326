#include "request_lib/key_generation.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/set_template.hpp"
#include "request_lib/tables.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/encoders/key_generation.hpp"
#include "wire/return_values.hpp"

#include <algorithm>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::uint32_t kUnsupportedModulusLength = 0x4000021D;
constexpr std::uint32_t kPairTimeout = 1080;
constexpr std::uint32_t kExtraOutput = 952;
constexpr std::uint32_t kMaxGeneratedKeyLabel = 128;
constexpr std::uint32_t kDes = 19;

MutableBytes creation_block(Request& request, std::uint32_t size, std::uint32_t mechanism, const OptOut& response,
                            std::uint32_t flags) {
  auto block = request.parameter_block(size, flags);
  put_be32(block, 0, response ? 1 : 0);
  put_be32(block, 16, kCreationConstant);
  put_be32(block, 20, mechanism);
  return block;
}

bool wraps(std::uint32_t flags) {
  return (flags & kGenerateAndWrap) != 0;
}

std::uint32_t check_wrap(std::uint32_t flags, const generate_wrap& wrap) {
  if (!wraps(flags)) return 0;
  if (!wrap.wrapping_data || wrap.wrapping_data->empty() ||
      wrap.wrapping_data->size() > request_lib::kMaxManagementInput || !wrap.wrapped_key ||
      wrap.wrapped_capacity == nullptr || *wrap.wrapped_capacity > wrap.wrapped_key->size()) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  return 0;
}

// The wrap block {mechanism, wrapping-data length, capacity, option byte},
// then the wrapping data.
void wrap_inputs(Request& request, std::uint32_t flags, const generate_wrap& wrap) {
  if (!wraps(flags)) return;
  auto block = request.block(16);
  put_be32(block, 0, wrap.mechanism);
  put_be32(block, 4, static_cast<std::uint32_t>(wrap.wrapping_data->size()));
  put_be32(block, 8, *wrap.wrapped_capacity);
  block[12] = wrap.option;
  request.input(*wrap.wrapping_data);
}

// The answer, then for generate-and-wrap the wrapped length (4 bytes) and
// the wrapped key, then the response buffer and the extra answer. Returns
// the wrapped-length area.
std::span<std::uint8_t> reply_outputs(Request& request, std::uint32_t answer, const OptOut& response,
                                      const OptOut& extra, std::uint32_t flags, const generate_wrap& wrap) {
  request.output(answer);
  std::span<std::uint8_t> wrapped_length;
  if (wraps(flags)) {
    wrapped_length = request.output(4);
    request.output(wrap.wrapped_key, *wrap.wrapped_capacity);
  }
  if (response) request.output(response, static_cast<std::uint32_t>(response->size()));
  if (extra) {
    request.output(extra, kExtraOutput);
    request.descriptor().request_flag = 1;
  }
  return wrapped_length;
}

// Sends the request; a direct-mode generate-and-wrap that succeeded reports
// the wrapped length through the capacity word.
std::uint32_t send_generate(Request& request, encoded_request* packet, std::uint32_t flags, const generate_wrap& wrap,
                            std::span<const std::uint8_t> wrapped_length) {
  if (request.inputs_total() > request_lib::kMaxManagementInput) return codes::ERR_INPUT_TOO_BIG;
  request.sum_params();
  const std::uint32_t status = request.status(request.send(packet));
  if (packet != nullptr || status != 0 || !wraps(flags)) return status;
  const std::uint32_t length = get_be32(wrapped_length, 0);
  if (length > *wrap.wrapped_capacity) return codes::RET_RESULT_SIZE;
  *wrap.wrapped_capacity = length;
  return 0;
}

std::uint32_t decimal_of(ByteSpan entry) {
  std::uint32_t n = 0;
  for (std::size_t i = 8; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && n < 100000000; ++i) {
    n = n * 10 + (entry[i] - '0');
  }
  return n;
}

// The decimal value of an entry, when the template holds one.
std::optional<std::uint32_t> decimal_attribute(const OptBytes& template_bytes, std::uint32_t type) {
  const auto entry = get_attribute_template(template_bytes, type);
  if (!entry) return std::nullopt;
  return decimal_of(*entry);
}

// Builds and checks the template of a record for generation.
std::uint32_t build_for_generate(template_args& args, built_template& out) {
  std::uint32_t size = 0;
  auto bytes = CreateTemplate(&args, &size, &out.count);
  if (!bytes) return codes::ERR_TEMPLATE_SETUP;
  out.bytes = std::move(*bytes);
  return validateTemplateFromUser2(ByteSpan(out.bytes), &out.count, template_mode::kGenerate);
}

std::uint32_t check_label(const OptBytes& label) {
  if (!label) return 0;
  if (label->size() > kMaxGeneratedKeyLabel) return ERR_INVALID_INPUT_PARAMS;
  return is_reserved_label(*label) ? codes::ERR_TRY_OTHER_LABEL : 0;
}

void clear_key_material(template_args& args) {
  args.op = template_op::kGenerate;
  args.kcv.reset();
  args.value_length = 0;
  args.modulus.reset();
  args.vendor_number = 0;
}

void fill_access(template_args& args, const key_access& access, std::uint32_t m_value, std::uint8_t use_key_m_value,
                 std::uint8_t token, std::uint8_t option, const template_ext* ext) {
  args.session_handles = access.sessions;
  args.session_count = access.session_count;
  args.user_ids = access.users;
  args.user_count = access.user_count;
  args.id = access.id;
  args.label = access.label;
  args.m_value = m_value;
  args.use_key_m_value = use_key_m_value;
  args.token = token;
  args.option = option;
  if (ext != nullptr) {
    args.ext = *ext;
    args.no_extension = 0;
  } else {
    args.no_extension = 1;
  }
}

std::uint32_t pair_checks(const generate_record& record) {
  const template_args& priv = record.private_args;
  if (validate_usekey_mvalue(priv.use_key_m_value, priv.m_value) != 0) return ERR_INVALID_INPUT_PARAMS;
  if (priv.key_type == kKeyTypeRsa && (priv.m_value < 1 || priv.m_value > 8)) return ERR_INVALID_INPUT_PARAMS;
  if (priv.token > 1) return ERR_INVALID_INPUT_PARAMS;
  return 0;
}

std::uint32_t template_key_generation(std::uint32_t session, const OptBytes& template_bytes, const OptOut& extra) {
  return request_lib::guarded([&]() -> std::uint32_t {
    std::uint32_t count = 0;
    if (!template_bytes) return ERR_INVALID_INPUT_PARAMS;
    if (auto code = validateTemplateFromUser2(template_bytes, &count, template_mode::kGenerate)) return code;
    const auto key_type = decimal_attribute(template_bytes, attribute_id::CKA_KEY_TYPE);
    if (!key_type || (*key_type != 16 && *key_type != 18 && *key_type != 21 && *key_type != 31)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    return Qox2GenerateKeyWithTemplateCommon(session, symmetric_key_generation_mechanism(*key_type), *template_bytes,
                                             count, std::nullopt, extra, nullptr);
  });
}

std::uint32_t template_pair_generation(std::uint32_t session, const OptBytes& public_template,
                                       const OptBytes& private_template, const OptOut& extra) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!public_template || !private_template) return ERR_INVALID_INPUT_PARAMS;
    if (decimal_attribute(public_template, attribute_id::CKA_CLASS) != 2u ||
        decimal_attribute(private_template, attribute_id::CKA_CLASS) != 3u) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    std::uint32_t public_count = 0, private_count = 0;
    if (auto code = validateTemplateFromUser2(public_template, &public_count, template_mode::kGenerate)) return code;
    if (auto code = validateTemplateFromUser2(private_template, &private_count, template_mode::kGenerate)) return code;
    const auto key_type = decimal_attribute(public_template, attribute_id::CKA_KEY_TYPE);
    const std::uint32_t mechanism = key_type ? key_pair_generation_mechanism(*key_type) : 0;
    if (mechanism == 0) return ERR_INVALID_INPUT_PARAMS;
    return Qox2GenerateKeyPairWithTemplateCommon(session, mechanism, *public_template, public_count, *private_template,
                                                 private_count, std::nullopt, extra, nullptr);
  });
}

}  // namespace

std::uint32_t key_pair_generation_mechanism(std::uint32_t key_type) {
  switch (key_type) {
    case 0: return 10;
    case 1: return 16;
    case 3: return 4160;
    default: return 0;
  }
}

bool is_valid_symmetric_key_type_size(std::uint32_t key_type, std::uint32_t size) {
  switch (key_type) {
    case 16: return size <= 4096;
    case 18: return size <= 256;
    case 19: return size == 8;
    case 21: return size == 24;
    case 31: return size == 16 || size == 24 || size == 32;
    default: return false;
  }
}

std::uint32_t Qox2GenerateKeyWithTemplateCommon(std::uint32_t session, std::uint32_t mechanism, ByteSpan template_bytes,
                                                std::uint32_t count, OptOut response, OptOut extra_output,
                                                encoded_request* packet, std::uint32_t flags,
                                                const generate_wrap& wrap) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (template_bytes.empty()) return ERR_INVALID_INPUT_PARAMS;
    if (auto code = check_wrap(flags, wrap)) return code;
    Request request(23, mask_session(session));
    creation_block(request, 24, mechanism, response, flags);
    add_template_input(request, count, template_bytes);
    wrap_inputs(request, flags, wrap);
    const auto wrapped_length = reply_outputs(request, 24, response, extra_output, flags, wrap);
    return send_generate(request, packet, flags, wrap, wrapped_length);
  });
}

std::uint32_t Qox2GenerateKeyPairWithTemplateCommon(std::uint32_t session, std::uint32_t mechanism,
                                                    ByteSpan public_template, std::uint32_t public_count,
                                                    ByteSpan private_template, std::uint32_t private_count,
                                                    OptOut response, OptOut extra_output, encoded_request* packet,
                                                    std::uint32_t flags, const generate_wrap& wrap) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (public_template.empty() || private_template.empty()) return ERR_INVALID_INPUT_PARAMS;
    if (auto code = check_wrap(flags, wrap)) return code;
    Request request(25, mask_session(session), kPairTimeout);
    auto block = creation_block(request, 28, mechanism, response, flags);
    put_be16(block, 24, static_cast<std::uint16_t>((public_template.size() + 12) >> 16));
    put_be16(block, 26, static_cast<std::uint16_t>((private_template.size() + 12) >> 16));
    add_template_input(request, public_count, public_template);
    add_template_input(request, private_count, private_template);
    wrap_inputs(request, flags, wrap);
    const auto wrapped_length = reply_outputs(request, 984, response, extra_output, flags, wrap);
    return send_generate(request, packet, flags, wrap, wrapped_length);
  });
}

std::uint32_t QoxGenerateKeyCommon(generate_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    generate_record& r = *record;
    template_args& a = r.args;
    if (a.key_type == kDes || !is_valid_symmetric_key_type_size(a.key_type, a.value_length)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    r.mechanism = symmetric_key_generation_mechanism(a.key_type);
    a.op = template_op::kGenerate;
    a.key_class = 4;
    if (auto code = build_for_generate(a, r.built)) return code;
    return Qox2GenerateKeyWithTemplateCommon(r.session, r.mechanism, r.built.bytes, r.built.count, r.response,
                                             r.extra_output, nullptr, r.flags, r.wrap);
  });
}

std::uint32_t QoxGenerateKey(generate_record* record) {
  if (record == nullptr || validate_usekey_mvalue(record->args.use_key_m_value, record->args.m_value) != 0) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  return QoxGenerateKeyCommon(record);
}

std::uint32_t QoxGenerateKeyPairCommon(generate_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    generate_record& r = *record;
    template_args& pub = r.args;
    template_args& priv = r.private_args;
    if (auto code = check_label(pub.label)) return code;
    if (auto code = check_label(priv.label)) return code;
    r.mechanism = key_pair_generation_mechanism(pub.key_type);
    if (r.mechanism == 0) return ERR_INVALID_INPUT_PARAMS;
    if (pub.key_type == kKeyTypeRsa) {
      if (pub.public_exponent == 0 || (pub.public_exponent & 1) == 0) return ERR_INVALID_INPUT_PARAMS;
      if (pub.modulus_bits < 513 || pub.modulus_bits % 256 != 0) return kUnsupportedModulusLength;
    }
    clear_key_material(pub);
    pub.key_class = 2;
    pub.m_value = 0;
    pub.use_key_m_value = 0;
    if (auto code = build_for_generate(pub, r.built)) return code;
    clear_key_material(priv);
    priv.key_class = 3;
    if (auto code = build_for_generate(priv, r.private_built)) return code;
    return Qox2GenerateKeyPairWithTemplateCommon(r.session, r.mechanism, r.built.bytes, r.built.count,
                                                 r.private_built.bytes, r.private_built.count, r.response,
                                                 r.extra_output, nullptr, r.flags, r.wrap);
  });
}

std::uint32_t QoxGenerateKeyPair(generate_record* record) {
  if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
  if (auto code = pair_checks(*record)) return code;
  return QoxGenerateKeyPairCommon(record);
}

namespace {

// The common checks of the atomic entries, then the wrap settings.
std::uint32_t prepare_atomic(generate_record* record) {
  if (record == nullptr || !record->wrap.wrapping_data || !record->wrap.wrapped_key ||
      record->wrap.wrapping_data->size() > request_lib::kMaxManagementInput) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  record->flags |= kGenerateAndWrap;
  record->wrap.mechanism = kRsaAesKeyWrap;
  return 0;
}

}  // namespace

std::uint32_t QoxAtomicGenAndWrapSymKey(generate_record* record) {
  if (auto code = prepare_atomic(record)) return code;
  return QoxGenerateKey(record);
}

std::uint32_t QoxAtomicGenAndWrapASymKey(generate_record* record) {
  if (auto code = prepare_atomic(record)) return code;
  return QoxGenerateKeyPair(record);
}

void copy_public_attr_to_priv_attr(generate_record* record) {
  if (record == nullptr) return;
  const template_args& pub = record->args;
  template_args& priv = record->private_args;
  priv.modulus_bits = pub.modulus_bits;
  priv.vendor_number = pub.vendor_number;
  priv.public_exponent = pub.public_exponent;
  priv.session_handles = pub.session_handles;
  priv.user_ids = pub.user_ids;
  priv.restriction = static_cast<std::uint8_t>((priv.restriction & ~2u) | (pub.restriction & 2u));
  priv.token = pub.token;
  priv.session_count = pub.session_count;
  priv.user_count = pub.user_count;
  priv.option = pub.option;
  priv.label = pub.label;
  priv.id = pub.id;
  priv.key_type = pub.key_type;
  priv.m_value = pub.m_value;
  priv.use_key_m_value = pub.use_key_m_value;
}

std::uint32_t Qox2GenerateKeyCommon(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                    const key_access& access, std::uint32_t m_value, std::uint8_t use_key_m_value,
                                    std::uint8_t token, std::uint8_t option, const template_ext* ext,
                                    const generate_outputs& out) {
  if (out.handle == nullptr) return ERR_INVALID_INPUT_PARAMS;
  generate_record record;
  record.session = session;
  record.response = out.response;
  record.extra_output = out.extra_output;
  if (out.in_out != nullptr) record.in_out = *out.in_out;
  template_args& a = record.args;
  a.key_type = key_type;
  a.value_length = key_size;
  fill_access(a, access, m_value, use_key_m_value, token, option, ext);
  default_attributes_for_backward_compatibility(&a, 4);
  const std::uint32_t code = QoxGenerateKeyCommon(&record);
  *out.handle = record.key_handle;
  if (out.in_out != nullptr) *out.in_out = record.in_out;
  return code;
}

std::uint32_t Qox2GenerateSymmetricKey(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                       const key_access& access, std::uint32_t m_value, std::uint8_t token,
                                       std::uint64_t* handle) {
  return Qox2GenerateKeyCommon(session, key_type, key_size, access, m_value, static_cast<std::uint8_t>(m_value), token,
                               1, nullptr, {.handle = handle});
}

std::uint32_t Qox2GenerateSymmetricKey2(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                        const key_access& access, std::uint32_t m_value, std::uint8_t token,
                                        std::uint64_t* handle, OptOut response) {
  return Qox2GenerateKeyCommon(session, key_type, key_size, access, m_value, static_cast<std::uint8_t>(m_value), token,
                               1, nullptr, {.handle = handle, .response = response});
}

std::uint32_t Qox2GenerateSymmetricKey3(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                        const key_access& access, std::uint32_t m_value, std::uint8_t token,
                                        std::uint8_t option, std::uint64_t* handle, OptOut extra_output,
                                        std::uint64_t* in_out) {
  return Qox2GenerateKeyCommon(session, key_type, key_size, access, m_value, static_cast<std::uint8_t>(m_value), token,
                               option, nullptr, {.handle = handle, .extra_output = extra_output, .in_out = in_out});
}

std::uint32_t Qox2GenerateSymmetricKey4(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                        const key_access& access, std::uint32_t m_value, std::uint8_t token,
                                        std::uint8_t option, const template_ext* ext, const generate_outputs& out) {
  return Qox2GenerateKeyCommon(session, key_type, key_size, access, m_value, static_cast<std::uint8_t>(m_value), token,
                               option, ext, out);
}

std::uint32_t Qox2GenerateSymmetricKey5(std::uint32_t session, std::uint32_t key_type, std::uint32_t key_size,
                                        const key_access& access, std::uint32_t m_value, std::uint8_t use_key_m_value,
                                        std::uint8_t token, std::uint8_t option, const template_ext* ext,
                                        const generate_outputs& out) {
  if (validate_usekey_mvalue(use_key_m_value, m_value) != 0) return ERR_INVALID_INPUT_PARAMS;
  return Qox2GenerateKeyCommon(session, key_type, key_size, access, m_value, use_key_m_value, token, option, ext, out);
}

std::uint32_t Qox2GenerateKeyPairCommon(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                        std::uint32_t m_value, std::uint8_t use_key_m_value, OptBytes private_label,
                                        std::uint8_t token, std::uint8_t option, const template_ext* ext,
                                        const pair_outputs& out) {
  if (out.public_handle == nullptr || out.private_handle == nullptr) return ERR_INVALID_INPUT_PARAMS;
  generate_record record;
  record.session = session;
  record.response = out.response;
  record.extra_output = out.extra_output;
  if (out.in_out != nullptr) record.in_out = *out.in_out;
  template_args& pub = record.args;
  pub.key_type = values.key_type;
  pub.modulus_bits = values.modulus_bits;
  pub.public_exponent = values.public_exponent;
  pub.modulus_bits2 = values.curve;
  pub.prime_bits = values.prime_bits;
  pub.prime = values.prime;
  pub.base = values.base;
  fill_access(pub, access, m_value, use_key_m_value, token, option, ext);
  record.private_args = pub;
  record.private_args.label = private_label;
  default_attributes_for_backward_compatibility(&pub, 2);
  default_attributes_for_backward_compatibility(&record.private_args, 3);
  std::uint32_t code = pair_checks(record);
  if (code == 0) code = QoxGenerateKeyPairCommon(&record);
  *out.public_handle = record.key_handle;
  *out.private_handle = record.private_handle;
  if (out.in_out != nullptr) *out.in_out = record.in_out;
  return code;
}

std::uint32_t Qox2GenerateKeyPair(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                  OptBytes private_label, std::uint8_t token, std::uint64_t* public_handle,
                                  std::uint64_t* private_handle) {
  return Qox2GenerateKeyPairCommon(session, values, access, 1, 1, private_label, token, 1, nullptr,
                                   {.public_handle = public_handle, .private_handle = private_handle});
}

std::uint32_t Qox2GenerateKeyPair2(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, OptBytes private_label, std::uint8_t token,
                                   std::uint64_t* public_handle, std::uint64_t* private_handle) {
  return Qox2GenerateKeyPairCommon(session, values, access, m_value, static_cast<std::uint8_t>(m_value), private_label,
                                   token, 1, nullptr,
                                   {.public_handle = public_handle, .private_handle = private_handle});
}

std::uint32_t Qox2GenerateKeyPair3(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, OptBytes private_label, std::uint8_t token,
                                   std::uint64_t* public_handle, std::uint64_t* private_handle, OptOut response) {
  return Qox2GenerateKeyPairCommon(
      session, values, access, m_value, static_cast<std::uint8_t>(m_value), private_label, token, 1, nullptr,
      {.public_handle = public_handle, .private_handle = private_handle, .response = response});
}

std::uint32_t Qox2GenerateKeyPair4(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, OptBytes private_label, std::uint8_t token,
                                   std::uint8_t option, std::uint64_t* public_handle, std::uint64_t* private_handle,
                                   OptOut extra_output, std::uint64_t* in_out) {
  return Qox2GenerateKeyPairCommon(session, values, access, m_value, static_cast<std::uint8_t>(m_value), private_label,
                                   token, option, nullptr,
                                   {.public_handle = public_handle,
                                    .private_handle = private_handle,
                                    .extra_output = extra_output,
                                    .in_out = in_out});
}

std::uint32_t Qox2GenerateKeyPair5(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, OptBytes private_label, std::uint8_t token,
                                   std::uint8_t option, const template_ext* ext, const pair_outputs& out) {
  return Qox2GenerateKeyPairCommon(session, values, access, m_value, static_cast<std::uint8_t>(m_value), private_label,
                                   token, option, ext, out);
}

std::uint32_t Qox2GenerateKeyPair6(std::uint32_t session, const key_pair_values& values, const key_access& access,
                                   std::uint32_t m_value, std::uint8_t use_key_m_value, OptBytes private_label,
                                   std::uint8_t token, std::uint8_t option, const template_ext* ext,
                                   const pair_outputs& out) {
  if (validate_usekey_mvalue(use_key_m_value, m_value) != 0) return ERR_INVALID_INPUT_PARAMS;
  return Qox2GenerateKeyPairCommon(session, values, access, m_value, use_key_m_value, private_label, token, option, ext,
                                   out);
}

namespace {
std::uint32_t fixed_pair(std::uint32_t session, const key_pair_values& values, OptBytes id, OptBytes public_label,
                         OptBytes private_label, std::uint8_t token, std::uint32_t m_value,
                         std::uint64_t* public_handle, std::uint64_t* private_handle) {
  key_access access;
  access.id = id;
  access.label = public_label;
  return Qox2GenerateKeyPairCommon(session, values, access, m_value, static_cast<std::uint8_t>(m_value), private_label,
                                   token, 1, nullptr,
                                   {.public_handle = public_handle, .private_handle = private_handle});
}
}  // namespace

std::uint32_t Qox2RSAGenKeyPair(std::uint32_t session, std::uint32_t modulus_bits, std::uint32_t public_exponent,
                                OptBytes id, OptBytes public_label, OptBytes private_label, std::uint8_t token,
                                std::uint64_t* public_handle, std::uint64_t* private_handle) {
  key_pair_values values;
  values.key_type = 0;
  values.modulus_bits = modulus_bits;
  values.public_exponent = public_exponent;
  return fixed_pair(session, values, id, public_label, private_label, token, 1, public_handle, private_handle);
}

std::uint32_t Qox2DSAGenKeyPair(std::uint32_t session, std::uint32_t modulus_bits, OptBytes id, OptBytes public_label,
                                OptBytes private_label, std::uint8_t token, std::uint64_t* public_handle,
                                std::uint64_t* private_handle) {
  key_pair_values values;
  values.key_type = 1;
  values.modulus_bits = modulus_bits;
  return fixed_pair(session, values, id, public_label, private_label, token, 0, public_handle, private_handle);
}

std::uint32_t Qox2ECCGenKeyPair(std::uint32_t session, std::uint32_t curve, OptBytes id, OptBytes public_label,
                                OptBytes private_label, std::uint8_t token, std::uint64_t* public_handle,
                                std::uint64_t* private_handle) {
  key_pair_values values;
  values.key_type = 3;
  values.curve = curve;
  return fixed_pair(session, values, id, public_label, private_label, token, 1, public_handle, private_handle);
}

std::optional<ByteSpan> get_attribute_template(OptBytes template_bytes, std::uint32_t type) {
  if (!template_bytes) return std::nullopt;
  const ByteSpan t = *template_bytes;
  std::size_t at = 0;
  while (t.size() - at >= 8) {
    const std::uint32_t length = get_be32(t, at + 4);
    if (length > t.size() - at - 8) return std::nullopt;
    if (get_be32(t, at) == type) return t.subspan(at, 8 + length);
    at += 8 + length;
  }
  return std::nullopt;
}

std::uint32_t Qox2GenerateSymmetricKeyTemplate(std::uint32_t session, OptBytes template_bytes, OptOut extra_output) {
  return template_key_generation(session, template_bytes, extra_output);
}

std::uint32_t Qox2GenerateSymmetricKeyTemplate2(std::uint32_t session, OptBytes template_bytes, OptOut extra_output) {
  return template_key_generation(session, template_bytes, extra_output);
}

std::uint32_t Qox2GenerateKeyPairTemplate(std::uint32_t session, OptBytes public_template, OptBytes private_template,
                                          OptOut extra_output) {
  return template_pair_generation(session, public_template, private_template, extra_output);
}

std::uint32_t Qox2GenerateKeyPairTemplate2(std::uint32_t session, OptBytes public_template, OptBytes private_template,
                                           OptOut extra_output) {
  return template_pair_generation(session, public_template, private_template, extra_output);
}

namespace {

template_fields generate_fields(std::uint32_t key_class, std::uint32_t key_type, const key_access& access,
                                std::uint32_t m_value, std::uint8_t token) {
  template_fields f;
  f.op = template_op::kGenerate;
  f.key_class = key_class;
  f.key_type = key_type;
  f.token = token;
  f.session_handles = access.sessions;
  f.session_count = access.session_count;
  f.user_ids = access.users;
  f.user_count = access.user_count;
  f.m_value = m_value;
  f.id = access.id;
  f.label = access.label;
  return f;
}

// A template from a key-attribute list, checked for generation.
std::uint32_t listed_template(const template_fields& f, const template_ext* ext, const OptBytes& list,
                              built_template& out) {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::uint32_t size = 0;
  if (auto code = SetTemplate3WithKeyAttributes(f, ext, list, &bytes, &size, &out.count)) return code;
  out.bytes = std::move(*bytes);
  return validateTemplateFromUser2(ByteSpan(out.bytes), &out.count, template_mode::kGenerate);
}

}  // namespace

std::uint32_t Qox2GenerateKeyCommonWithKeyAttributes(std::uint32_t session, std::uint32_t key_type,
                                                     std::uint32_t key_size, const key_access& access,
                                                     std::uint32_t m_value, std::uint8_t token, const template_ext* ext,
                                                     OptBytes key_attributes, OptOut extra_output,
                                                     encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    template_fields f = generate_fields(4, key_type, access, m_value, token);
    f.value_length = key_size;
    built_template t;
    if (auto code = listed_template(f, ext, key_attributes, t)) return code;
    return Qox2GenerateKeyWithTemplateCommon(session, symmetric_key_generation_mechanism(key_type), t.bytes, t.count,
                                             std::nullopt, extra_output, packet);
  });
}

std::uint32_t Qox2GenerateSymmetricKey4WithKeyAttributes(std::uint32_t session, std::uint32_t key_type,
                                                         std::uint32_t key_size, const key_access& access,
                                                         std::uint32_t m_value, std::uint8_t token,
                                                         const template_ext* ext, OptBytes key_attributes,
                                                         OptOut extra_output) {
  return Qox2GenerateKeyCommonWithKeyAttributes(session, key_type, key_size, access, m_value, token, ext,
                                                key_attributes, extra_output, nullptr);
}

std::uint32_t Qox2GenerateKeyPair5WithKeyAttributes(std::uint32_t session, const key_pair_values& values,
                                                    const key_access& access, std::uint32_t private_m_value,
                                                    OptBytes private_label, std::uint8_t token, const template_ext* ext,
                                                    OptBytes key_attributes, OptOut extra_output,
                                                    encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    const std::uint32_t mechanism = key_pair_generation_mechanism(values.key_type);
    if (mechanism == 0) return ERR_INVALID_INPUT_PARAMS;
    template_fields pub = generate_fields(2, values.key_type, access, 0, token);
    pub.modulus_bits = values.modulus_bits;
    pub.public_exponent = values.public_exponent;
    pub.modulus_bits2 = values.curve;
    pub.prime_bits = values.prime_bits;
    pub.prime = values.prime;
    pub.base = values.base;
    template_fields priv = pub;
    priv.key_class = 3;
    priv.m_value = private_m_value;
    priv.label = private_label;
    OptBytes private_list = key_attributes;
    if (key_attributes && key_attributes->size() >= 12) {
      const std::uint64_t first_part = get_be32(*key_attributes, 8);
      if (key_attributes->size() >= first_part + 33) private_list = key_attributes->subspan(first_part + 12);
    }
    built_template public_template, private_template;
    if (auto code = listed_template(pub, ext, key_attributes, public_template)) return code;
    if (auto code = listed_template(priv, ext, private_list, private_template)) return code;
    return Qox2GenerateKeyPairWithTemplateCommon(session, mechanism, public_template.bytes, public_template.count,
                                                 private_template.bytes, private_template.count, std::nullopt,
                                                 extra_output, packet);
  });
}

}  // namespace quillon::request_lib
