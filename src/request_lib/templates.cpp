#include "request_lib/templates.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/template_builder.hpp"
#include "wire/byte_order.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace quillon::request_lib {

void sessions_entry(TemplateBuilder& b, std::span<const std::uint32_t> handles) {
  std::vector<std::uint8_t> tail(1 + 4 * handles.size());
  tail[0] = static_cast<std::uint8_t>(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) put_be32(tail, 1 + 4 * i, handles[i]);
  b.named("sessns:", 1, tail);
}

void users_entries(TemplateBuilder& b, std::span<const std::uint16_t> ids, std::uint32_t m_value) {
  std::vector<std::uint8_t> tail(2 * ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) put_be16(tail, 2 * i, ids[i]);
  b.named("users:", 2, tail);
  std::array<std::uint8_t, 4> m{};
  put_be32(m, 0, m_value);
  b.named("m_value:", 0, m);
}

namespace {

using request_lib::TemplateBuilder;
using namespace request_lib::cka;
using request_lib::kVendorAttribute;
namespace op = template_op;

constexpr std::uint32_t kPublicKey = 2;
constexpr std::uint32_t kPrivateKey = 3;
constexpr std::uint32_t kSecretKey = 4;
constexpr std::uint32_t kDsa = 1;
constexpr std::uint32_t kEc = 3;
constexpr std::uint32_t kAes = 31;

bool asymmetric_type(std::uint32_t type) {
  return type == kKeyTypeRsa || type == kDsa || type == kEc || type == kNotGiven32;
}
bool secret_type(std::uint32_t type) {
  return type == 16 || type == 18 || type == 19 || type == 21 || type == kAes || type == kNotGiven32;
}

void usage_entries(TemplateBuilder& b, const template_args& a) {
  std::uint8_t flags = a.usage_flags;
  if (a.no_extension == 0) {
    if (a.ext.sign != 0) flags |= usage::kSign;
    if (a.ext.verify != 0) flags |= usage::kVerify;
  }
  struct Usage {
    std::uint8_t bit;
    std::uint32_t type;
  };
  // Which usages a class can carry.
  constexpr auto kUsages = std::to_array<Usage>({{usage::kWrap, CKA_WRAP},
                                                 {usage::kUnwrap, CKA_UNWRAP},
                                                 {usage::kEncrypt, CKA_ENCRYPT},
                                                 {usage::kDecrypt, CKA_DECRYPT},
                                                 {usage::kSign, CKA_SIGN},
                                                 {usage::kVerify, CKA_VERIFY}});
  const std::uint8_t allowed = a.key_class == kPublicKey    ? (usage::kWrap | usage::kEncrypt | usage::kVerify)
                               : a.key_class == kPrivateKey ? (usage::kUnwrap | usage::kDecrypt | usage::kSign)
                                                            : usage::kAll;
  for (const auto& u : kUsages) {
    if ((allowed & u.bit) != 0) b.boolean(u.type, (flags & u.bit) != 0);
  }
}

}  // namespace

void add_template_input(request_lib::Request& request, std::uint32_t count, ByteSpan template_bytes) {
  auto head = request.block(12);
  put_be32(head, 4, count);
  put_be32(head, 8, static_cast<std::uint32_t>(template_bytes.size() + 12));
  request.input(template_bytes);
}

bool is_reserved_label(ByteSpan label) {
  auto is = [&](std::string_view word) {
    return label.size() == word.size() &&
           std::equal(word.begin(), word.end(), label.begin(),
                      [](char w, std::uint8_t c) { return std::tolower(static_cast<unsigned char>(c)) == w; });
  };
  return is("public") || is("private");
}

std::optional<std::vector<std::uint8_t>> CreateTemplate(const template_args* args, std::uint32_t* size_out,
                                                        std::uint32_t* count_out) {
  if (args == nullptr) return std::nullopt;
  const template_args& a = *args;
  const bool find = a.op == op::kFind;
  if (a.op != op::kCreate && a.op != op::kGenerate && a.op != op::kDerive && a.op != op::kUnwrap && !find) {
    return std::nullopt;
  }
  const std::uint32_t cls = a.key_class;
  if ((cls == kPublicKey || cls == kPrivateKey) && !asymmetric_type(a.key_type)) return std::nullopt;
  if (cls == kSecretKey && !secret_type(a.key_type)) return std::nullopt;
  if (cls != kNotGiven32 && cls != kPublicKey && cls != kPrivateKey && cls != kSecretKey) return std::nullopt;
  // A new key needs its class, type, token choice and label; a search needs
  // none of them.
  if (!find && (cls == kNotGiven32 || a.key_type == kNotGiven32 || a.token == kNotGiven8)) return std::nullopt;
  if ((a.op & (op::kCreate | op::kGenerate)) != 0 && !given_bytes(a.label)) return std::nullopt;
  if (a.token == 0 && a.session_count > 0 && (!a.session_handles || a.session_handles->size() < a.session_count)) {
    return std::nullopt;
  }
  const bool users_given = a.user_count != kNotGiven8;
  if (users_given && a.user_count > 0 && (!a.user_ids || a.user_ids->size() < a.user_count)) return std::nullopt;
  // A quorum larger than the users who could form it locks the key forever.
  if (users_given && a.m_value > static_cast<std::uint32_t>(a.user_count) + 1) return std::nullopt;
  const bool ext = a.no_extension == 0;

  TemplateBuilder b;
  if (cls != kNotGiven32) b.integer(CKA_CLASS, cls);
  if (a.key_type != kNotGiven32) b.integer(CKA_KEY_TYPE, a.key_type);
  if (a.token != kNotGiven8) {
    b.integer(CKA_TOKEN, a.token);
    if (a.token == 0 && a.session_count > 0) request_lib::sessions_entry(b, a.session_handles->first(a.session_count));
  }
  if (users_given) {
    b.integer(CKA_ACCESS, static_cast<std::uint32_t>(a.user_count) + 1);
    const auto ids = a.user_count > 0 ? a.user_ids->first(a.user_count) : std::span<const std::uint16_t>{};
    request_lib::users_entries(b, ids, a.m_value);
  }
  if (a.use_key_m_value != 0) {
    // One byte, as every template of the system carries this value.
    const std::array<std::uint8_t, 1> m{a.use_key_m_value};
    b.named("m_value2:", 0, m);
  }
  if (given_bytes(a.label)) b.bytes(CKA_LABEL, *a.label);
  if (given_bytes(a.id)) b.bytes(CKA_ID, *a.id);
  if (given_bytes(a.kcv)) b.bytes(CKA_KCV, *a.kcv);
  if (ext && given_bytes(a.ext.ekcv)) b.bytes(CKA_EKCV, *a.ext.ekcv);

  if (!find) {
    if ((cls == kPrivateKey || cls == kSecretKey) && a.option <= 1) b.boolean(CKA_EXTRACTABLE, a.option == 1);
    usage_entries(b, a);
    if (cls == kPrivateKey || cls == kSecretKey) {
      b.boolean(CKA_PRIVATE, true);
      b.boolean(CKA_SENSITIVE, true);
    }
    const std::uint8_t derive = ext && a.ext.derive <= 1 ? a.ext.derive : a.derive;
    if (derive != kNotGiven8) b.boolean(CKA_DERIVE, derive != 0);
    if (a.splittable != kNotGiven8) b.boolean(CKA_SPLITTABLE, a.splittable != 0);
    if (a.is_split != kNotGiven8) b.boolean(CKA_IS_SPLIT, a.is_split != 0);
  }
  if (cls == kSecretKey && a.value_length != 0) b.integer(CKA_VALUE_LEN, a.value_length);

  if (find || a.key_type == kKeyTypeRsa) {
    if ((cls == kPublicKey || a.op == op::kUnwrap) && a.public_exponent != 0) {
      if (cls == kPrivateKey) {
        b.be32(CKA_PUBLIC_EXPONENT, a.public_exponent);
      } else {
        b.integer(CKA_PUBLIC_EXPONENT, a.public_exponent);
      }
    }
    if (a.modulus && a.modulus_bits != 0 && (a.op & (op::kCreate | op::kFind)) != 0) {
      // The modulus must hold as many bytes as its size in bits says.
      if (a.modulus->size() < a.modulus_bits / 8) return std::nullopt;
      b.bytes(CKA_MODULUS, a.modulus->first(a.modulus_bits / 8));
    } else if (a.vendor_number != 0 && (a.op & (op::kUnwrap | op::kFind)) != 0) {
      b.integer(kVendorAttribute, a.vendor_number);
    }
  }
  if (a.modulus_bits != 0 && (a.key_type == kKeyTypeRsa || a.key_type == kDsa) &&
      (cls == kPublicKey || a.op == op::kGenerate || a.op == op::kUnwrap)) {
    b.integer(CKA_MODULUS_BITS, a.modulus_bits);
  } else if (a.modulus_bits2 != 0 && (a.key_type == kEc || find)) {
    b.integer(CKA_MODULUS_BITS, a.modulus_bits2);
  }
  if (cls == kPublicKey && (find || a.op == op::kCreate)) {
    if (a.prime_bits != 0) {
      b.integer(CKA_PRIME_BITS, a.prime_bits);
      if (a.prime) {
        if (a.prime->size() < a.prime_bits / 8) return std::nullopt;
        b.bytes(CKA_PRIME, a.prime->first(a.prime_bits / 8));
      }
    }
    if (given_bytes(a.base)) b.bytes(CKA_BASE, *a.base);
  }

  if (ext) {
    if (a.ext.key_gen_mech != 0) b.integer(CKA_KEY_GEN_MECH, a.ext.key_gen_mech);
    if (a.ext.secure_machine_only != 0) b.integer(CKA_SECURE_MACHINE_ONLY, a.ext.secure_machine_only);
    // A public key only wraps and a private key only unwraps.
    if (cls != kPrivateKey && given_bytes(a.ext.wrap_template)) b.bytes(CKA_WRAP_TEMPLATE, *a.ext.wrap_template);
    if (cls != kPublicKey && given_bytes(a.ext.unwrap_template)) b.bytes(CKA_UNWRAP_TEMPLATE, *a.ext.unwrap_template);
  }
  return b.finish(size_out, count_out);
}

std::int32_t default_attributes(template_args* args) {
  if (args == nullptr) return -1;
  template_args& a = *args;
  a.flags &= 1;
  const auto keep_high = [&](std::uint8_t low) { a.usage_flags = (a.usage_flags & 0xC0) | low; };
  switch (a.key_class) {
    case kPrivateKey: keep_high(usage::kUnwrap | usage::kDecrypt | usage::kSign); return a.usage_flags;
    case kSecretKey:
      keep_high(a.splittable != 0 || (a.restriction & 1) != 0 ? 0 : usage::kAll);
      return static_cast<std::int32_t>(a.key_class);
    case kPublicKey:
      a.derive = 0;
      keep_high(usage::kWrap | usage::kEncrypt | usage::kVerify);
      return a.usage_flags;
    default: return static_cast<std::int32_t>(a.key_class);
  }
}

void default_attributes_for_backward_compatibility(template_args* args, std::uint32_t kind) {
  if (args == nullptr) return;
  template_args& a = *args;
  if (kind == kPublicKey) {
    a.usage_flags |= usage::kWrap | usage::kEncrypt;
  } else if (kind == kPrivateKey) {
    a.usage_flags |= usage::kUnwrap | usage::kDecrypt;
    if (a.curve_id != kEd25519Nid) a.derive = 1;
  } else if (a.splittable == 1 || (a.restriction != kNotGiven8 && (a.restriction & 1) != 0)) {
    a.usage_flags &= 0xC0;
    a.derive = 0;
  } else {
    a.usage_flags |= usage::kWrap | usage::kUnwrap | usage::kEncrypt | usage::kDecrypt;
    a.derive = 1;
  }
}

std::int32_t default_search_criteria(template_args* args) {
  if (args == nullptr) return -1;
  template_args& a = *args;
  a.key_class = kNotGiven32;
  a.key_type = kNotGiven32;
  a.token = kNotGiven8;
  a.session_count = 0;
  a.user_count = 0;
  a.option = kNotGiven8;
  a.derive = kNotGiven8;
  a.splittable = kNotGiven8;
  a.is_split = kNotGiven8;
  return -1;
}

void set_derive_attr_for_atomic_operation(template_args* args, std::uint32_t key_class) {
  if (args == nullptr) return;
  if (key_class == kSecretKey || (key_class == kPrivateKey && args->key_type == kEc)) args->derive = 1;
}

}  // namespace quillon::request_lib
