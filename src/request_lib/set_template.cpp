#include "request_lib/set_template.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/objects.hpp"
#include "request_lib/tables.hpp"
#include "request_lib/template_builder.hpp"
#include "wire/return_values.hpp"

#include <algorithm>

namespace quillon::request_lib {
namespace {

using namespace request_lib::cka;
using request_lib::TemplateBuilder;
namespace op = template_op;

constexpr std::uint32_t kIncorrectAttributeId = 0x40000214;
constexpr std::uint32_t kConsumed = 0xFFFFFFFF;
constexpr std::uint8_t kCreateGenerateUnwrap = 0x26;
constexpr std::uint8_t kCreateGenerate = 0x06;
constexpr std::uint8_t kCreateFind = 0x42;
constexpr std::uint8_t kUnwrapFind = 0x60;
constexpr std::uint8_t kCreateGenerateDeriveUnwrap = 0x36;
constexpr std::uint8_t kCreateGenerateDerive = 0x16;

bool class_admits_type(std::uint32_t cls, std::uint32_t type) {
  if (type == kNotGiven32) return true;
  if (cls == 2 || cls == 3) return type == 0 || type == 1 || type == 3;
  if (cls == 4) return type == 16 || type == 18 || type == 19 || type == 21 || type == 31;
  return true;
}

// The access entry keeps two bytes of "%d\n": the digit and the newline
// below ten users, two digits from then on.
void access_entry(TemplateBuilder& b, std::uint32_t user_count) {
  std::array<char, 16> text{};
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size() - 1, user_count + 1);
  *end = '\n';
  b.bytes(CKA_ACCESS, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), 2));
}

void session_and_users(TemplateBuilder& b, const template_fields& f, bool users_always) {
  if (f.token != kNotGiven8) {
    b.integer(CKA_TOKEN, f.token);
    if (f.token == 0 && f.session_count > 0) {
      if (!f.session_handles || f.session_handles->size() < f.session_count) return b.fail();
      request_lib::sessions_entry(b, f.session_handles->first(f.session_count));
    }
  }
  if (!users_always && f.user_count == kNotGiven8) return;
  access_entry(b, f.user_count);
  if (!users_always && f.user_count == 0) return;
  const std::uint32_t n = f.user_count == kNotGiven8 ? 0 : f.user_count;
  if (n > 0 && (!f.user_ids || f.user_ids->size() < n)) return b.fail();
  request_lib::users_entries(b, n > 0 ? f.user_ids->first(n) : std::span<const std::uint16_t>{}, f.m_value);
}

void modulus_bytes(TemplateBuilder& b, std::uint32_t type, const OptBytes& bytes, std::uint32_t bits) {
  // The value must hold as many bytes as its size in bits says.
  if (bytes->size() < bits / 8) return b.fail();
  b.bytes(type, bytes->first(bits / 8));
}

// Exponent, modulus or vendor number (step 8 of both builders).
void rsa_values(TemplateBuilder& b, const template_fields& f) {
  const bool find = f.op == op::kFind;
  if (!find && f.key_type != 0) return;
  if ((f.key_class == 2 || f.op == op::kUnwrap) && f.public_exponent != 0) {
    if (f.key_class == 3) {
      b.be32(CKA_PUBLIC_EXPONENT, f.public_exponent);
    } else {
      b.integer(CKA_PUBLIC_EXPONENT, f.public_exponent);
    }
  }
  if (f.modulus && f.modulus_bits != 0 && (f.op & kCreateFind) != 0) {
    modulus_bytes(b, CKA_MODULUS, f.modulus, f.modulus_bits);
  } else if (f.vendor_number != 0 && (f.op & kUnwrapFind) != 0) {
    b.integer(request_lib::kVendorAttribute, f.vendor_number);
  }
}

// Step 9: whether the modulus size was written.
bool modulus_bits_entry(TemplateBuilder& b, const template_fields& f) {
  if (f.modulus_bits == 0 || (f.key_type != 0 && f.key_type != 1)) return false;
  if (f.key_class == 2 || (f.op == op::kGenerate && f.key_type == 1) || f.op == op::kUnwrap) {
    b.integer(CKA_MODULUS_BITS, f.modulus_bits);
    return true;
  }
  return false;
}

void domain_entries(TemplateBuilder& b, const template_fields& f) {
  if (f.prime_bits != 0) {
    b.integer(CKA_PRIME_BITS, f.prime_bits);
    if (f.prime) modulus_bytes(b, CKA_PRIME, f.prime, f.prime_bits);
  }
  if (given_bytes(f.base)) b.bytes(CKA_BASE, *f.base);
}

class KeyAttributes {
 public:
  explicit KeyAttributes(std::vector<key_attribute> array) : array_(std::move(array)) {}
  void boolean(TemplateBuilder& b, std::uint32_t type) {
    ByteSpan value;
    if (find_key_attribute(array_, type, &value) && value.size() == 1) b.boolean(type, value[0] != 0);
  }
  bool all_consumed() const {
    return std::all_of(array_.begin(), array_.end(), [](const key_attribute& a) { return a.type == kConsumed; });
  }

 private:
  std::vector<key_attribute> array_;
};

template_args record_of(const template_fields& f, std::uint8_t use_key_m_value, std::uint8_t option,
                        const template_ext* ext) {
  template_args a;
  a.op = f.op;
  a.key_class = f.key_class;
  a.key_type = f.key_type;
  a.token = f.token;
  a.session_handles = f.session_handles;
  a.session_count = f.session_count;
  a.user_ids = f.user_ids;
  a.user_count = f.user_count;
  a.m_value = f.m_value;
  a.use_key_m_value = use_key_m_value;
  a.id = f.id;
  a.label = f.label;
  a.kcv = f.kcv;
  a.value_length = f.value_length;
  a.modulus_bits = f.modulus_bits;
  a.modulus = f.modulus;
  a.vendor_number = f.vendor_number;
  a.public_exponent = f.public_exponent;
  a.modulus_bits2 = f.modulus_bits2;
  a.prime_bits = f.prime_bits;
  a.prime = f.prime;
  a.base = f.base;
  a.option = option;
  default_attributes_for_backward_compatibility(&a, f.key_class);
  if (ext != nullptr) {
    a.ext = *ext;
    a.no_extension = 0;
  }
  return a;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> SetTemplate(const template_fields& f, std::uint32_t* size_out,
                                                     std::uint32_t* count_out) {
  if (!class_admits_type(f.key_class, f.key_type)) return std::nullopt;
  const bool new_key = (f.op & kCreateGenerateUnwrap) != 0;
  const bool find = f.op == op::kFind;
  const bool rsa = f.key_type == 0;
  TemplateBuilder b;
  if (f.key_class == kNotGiven32) {
    if (new_key) b.boolean(CKA_EXTRACTABLE, true);
  } else {
    b.integer(CKA_CLASS, f.key_class);
    if (new_key) {
      b.boolean(CKA_EXTRACTABLE, true);
      if (f.key_class == 4 && f.key_type == 31) {
        b.boolean(CKA_WRAP, true);
        b.boolean(CKA_UNWRAP, true);
      }
    }
  }
  if (new_key && (f.key_type == kNotGiven32 || f.token == kNotGiven8 || f.user_count == kNotGiven8)) {
    return std::nullopt;
  }
  if (f.key_type != kNotGiven32) b.integer(CKA_KEY_TYPE, f.key_type);
  session_and_users(b, f, false);
  if (given_bytes(f.label)) {
    b.bytes(CKA_LABEL, *f.label);
  } else if ((f.op & kCreateGenerate) != 0) {
    return std::nullopt;
  }
  if (given_bytes(f.kcv)) b.bytes(CKA_KCV, *f.kcv);
  if (given_bytes(f.id)) b.bytes(CKA_ID, *f.id);

  switch (f.key_class) {
    case 3:
      b.boolean(CKA_SIGN, true);
      if (rsa && !find) b.boolean(CKA_DECRYPT, true);
      b.boolean(CKA_PRIVATE, true);
      b.boolean(CKA_SENSITIVE, true);
      break;
    case 4:
      b.boolean(CKA_ENCRYPT, true);
      b.boolean(CKA_DECRYPT, true);
      b.boolean(CKA_PRIVATE, true);
      b.boolean(CKA_SENSITIVE, true);
      if (f.value_length != 0) b.integer(CKA_VALUE_LEN, f.value_length);
      break;
    case 2:
      if (rsa && !find) b.boolean(CKA_ENCRYPT, true);
      b.boolean(CKA_VERIFY, true);
      break;
    default:
      if (rsa && !find) {
        b.boolean(CKA_ENCRYPT, true);
        b.boolean(CKA_DECRYPT, true);
      }
  }
  rsa_values(b, f);
  const bool bits_written = modulus_bits_entry(b, f);
  const bool bits_considered = f.modulus_bits != 0 && (f.key_type == 0 || f.key_type == 1);
  if (bits_considered && !bits_written && f.modulus_bits2 == 0) return b.finish(size_out, count_out);
  if (f.modulus_bits2 != 0) {
    if (f.key_type != 3 && !find) return b.finish(size_out, count_out);
    b.integer(CKA_MODULUS_BITS, f.modulus_bits2);
  }
  if (f.key_class == 2 && find) domain_entries(b, f);
  return b.finish(size_out, count_out);
}

std::optional<std::vector<std::uint8_t>> SetTemplate4(const template_fields& fields, std::uint8_t use_key_m_value,
                                                      std::uint8_t option, const template_ext* ext,
                                                      std::uint32_t* size_out, std::uint32_t* count_out) {
  if (validate_usekey_mvalue(use_key_m_value, fields.m_value) != 0) return std::nullopt;
  const template_args args = record_of(fields, use_key_m_value, option, ext);
  return CreateTemplate(&args, size_out, count_out);
}

std::optional<std::vector<std::uint8_t>> SetTemplate3(const template_fields& fields, std::uint8_t option,
                                                      const template_ext* ext, std::uint32_t* size_out,
                                                      std::uint32_t* count_out) {
  return SetTemplate4(fields, static_cast<std::uint8_t>(fields.m_value), option, ext, size_out, count_out);
}

std::optional<std::vector<std::uint8_t>> SetTemplate2(const template_fields& fields, std::uint8_t option,
                                                      std::uint32_t* size_out, std::uint32_t* count_out) {
  template_fields without_kcv = fields;
  without_kcv.kcv.reset();
  return SetTemplate3(without_kcv, option, nullptr, size_out, count_out);
}

std::optional<std::vector<key_attribute>> init_keyattr_array(ByteSpan list) {
  if (list.size() < 12) return std::nullopt;
  const std::uint32_t count = get_be32(list, 4);
  std::vector<key_attribute> out;
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list.size() - at < 8) return std::nullopt;
    const std::uint32_t length = get_be32(list, at + 4);
    if (length > list.size() - at - 8) return std::nullopt;
    out.push_back({get_be32(list, at), list.subspan(at + 8, length)});
    at += 8 + length;
  }
  return out;
}

bool find_key_attribute(std::span<key_attribute> array, std::uint32_t type, ByteSpan* value_out) {
  for (auto& a : array) {
    if (a.type != type) continue;
    a.type = kConsumed;
    if (value_out != nullptr) *value_out = a.value;
    return true;
  }
  return false;
}

std::uint8_t read_uint8_from_key_attr_buf(ByteSpan value) {
  return value.empty() ? 0 : value[0];
}

std::uint32_t read_uint32_from_key_attr_buf(ByteSpan value) {
  return value.size() < 4 ? 0 : get_be32(value, 0);
}

std::uint32_t SetTemplate3WithKeyAttributes(const template_fields& f, const template_ext* ext, OptBytes list,
                                            std::optional<std::vector<std::uint8_t>>* out, std::uint32_t* size_out,
                                            std::uint32_t* count_out) {
  if (out != nullptr) out->reset();
  if (out == nullptr || !class_admits_type(f.key_class, f.key_type)) return codes::ERR_TEMPLATE_SETUP;
  std::vector<key_attribute> array;
  if (list) {
    auto parsed = init_keyattr_array(*list);
    if (!parsed) return codes::ERR_TEMPLATE_SETUP;
    array = std::move(*parsed);
  }
  KeyAttributes attrs(std::move(array));
  const bool find = f.op == op::kFind;
  TemplateBuilder b;
  if (f.key_class != kNotGiven32) b.integer(CKA_CLASS, f.key_class);
  for (std::uint32_t type :
       {CKA_EXTRACTABLE, CKA_TRUSTED, CKA_WRAP_WITH_TRUSTED, CKA_DESTROYABLE, CKA_WRAP, CKA_UNWRAP}) {
    attrs.boolean(b, type);
  }
  const bool new_object = (f.op & kCreateGenerateDeriveUnwrap) != 0;
  if (f.key_type != kNotGiven32) {
    b.integer(CKA_KEY_TYPE, f.key_type);
  } else if (new_object) {
    return codes::ERR_TEMPLATE_SETUP;
  }
  if (f.token == kNotGiven8 && new_object) return codes::ERR_TEMPLATE_SETUP;
  if (f.user_count != kNotGiven8 && f.user_count + 1u < f.m_value) return codes::ERR_TEMPLATE_SETUP;
  session_and_users(b, f, true);
  if (given_bytes(f.label)) {
    b.bytes(CKA_LABEL, *f.label);
  } else if ((f.op & kCreateGenerateDerive) != 0) {
    return codes::ERR_TEMPLATE_SETUP;
  }
  if (given_bytes(f.id)) b.bytes(CKA_ID, *f.id);
  if (find) {
    attrs.boolean(b, CKA_PRIVATE);
  } else {
    for (std::uint32_t type : {CKA_SIGN, CKA_ENCRYPT, CKA_VERIFY, CKA_DECRYPT, CKA_PRIVATE}) attrs.boolean(b, type);
    if (f.key_class == 3 || f.key_class == 4) b.boolean(CKA_SENSITIVE, true);
  }
  if (f.value_length != 0 && f.key_class == 4) b.integer(CKA_VALUE_LEN, f.value_length);
  rsa_values(b, f);
  modulus_bits_entry(b, f);
  if (f.modulus_bits2 != 0 && (f.key_type == 3 || find)) b.integer(CKA_MODULUS_BITS, f.modulus_bits2);
  const bool with_ext = ext != nullptr;
  if (find) {
    if (f.key_class == 2) domain_entries(b, f);
    if (given_bytes(f.kcv)) b.bytes(CKA_KCV, *f.kcv);
    if (with_ext) {
      if (given_bytes(ext->ekcv)) b.bytes(CKA_EKCV, *ext->ekcv);
      if (ext->derive <= 1) b.integer(CKA_DERIVE, ext->derive);
    }
    attrs.boolean(b, CKA_MODIFIABLE);
    if (with_ext) {
      if (given_bytes(ext->wrap_template)) b.bytes(CKA_WRAP_TEMPLATE, *ext->wrap_template);
      if (given_bytes(ext->unwrap_template)) b.bytes(CKA_UNWRAP_TEMPLATE, *ext->unwrap_template);
    }
  } else {
    attrs.boolean(b, CKA_DERIVE);
    attrs.boolean(b, CKA_MODIFIABLE);
    if (with_ext) {
      if (f.key_class != 3 && given_bytes(ext->wrap_template)) b.bytes(CKA_WRAP_TEMPLATE, *ext->wrap_template);
      if (f.key_class != 2 && given_bytes(ext->unwrap_template)) b.bytes(CKA_UNWRAP_TEMPLATE, *ext->unwrap_template);
    }
    if (!attrs.all_consumed()) return kIncorrectAttributeId;
  }
  auto built = b.finish(size_out, count_out);
  if (!built) return codes::ERR_TEMPLATE_SETUP;
  *out = std::move(built);
  return 0;
}

std::uint32_t UpdateAttribute(std::optional<std::span<std::uint8_t>> template_bytes, std::uint32_t type,
                              OptBytes value) {
  if (!template_bytes || !value || template_bytes->size() < 8) return codes::ERR_INVALID_INPUT_PARAMS;
  const std::span<std::uint8_t> t = *template_bytes;
  std::size_t at = 0;
  while (t.size() - at >= 8) {
    const std::uint32_t length = get_be32(t, at + 4);
    // An entry that runs past the end ends the walk.
    if (length > t.size() - at - 8) break;
    if (get_be32(t, at) == type) {
      if (length < value->size()) return codes::ERR_INVALID_MEMCPY_OP;
      std::copy(value->begin(), value->end(), t.begin() + static_cast<std::ptrdiff_t>(at + 8));
      return 0;
    }
    at += 8 + length;
  }
  return codes::ERR_INCORRECT_ARG_LENGTH;
}

std::uint32_t validateTemplateFromUser(OptBytes template_bytes, std::uint32_t* count_out, std::uint32_t op) {
  return validateTemplateFromUser2(template_bytes, count_out, op);
}

namespace {

constexpr std::uint32_t kTrusted = CKA_TRUSTED;

// The decimal text of an attribute value, as the HSM answers integers.
std::uint32_t leading_decimal(std::span<const std::uint8_t> value) {
  std::uint32_t n = 0;
  for (std::uint8_t c : value) {
    if (c < '0' || c > '9' || n > 100000000) break;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::uint32_t validate_setAttribute_template(std::uint32_t session, std::uint64_t key, std::uint32_t type,
                                             OptBytes value) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (type == kTrusted) return 0;
    std::array<std::uint8_t, 16> answer{};
    std::uint32_t length = 0;
    if (auto code = read_key_attribute(session, key, CKA_CLASS, answer, &length)) return code;
    const std::uint32_t key_class = leading_decimal(std::span(answer).first(length));
    answer.fill(0);
    std::uint32_t key_type = kNotGiven32;
    if (read_key_attribute(session, key, CKA_KEY_TYPE, answer, &length) == 0) {
      key_type = leading_decimal(std::span(answer).first(length));
    }
    if (!value) return codes::ERR_INVALID_INPUT_PARAMS;
    TemplateBuilder builder;
    builder.bytes(type, *value);
    const auto entry = builder.finish(nullptr, nullptr);
    if (!entry) return codes::ERR_INVALID_INPUT_PARAMS;
    return template_validate_attribute(ByteSpan(*entry), key_class, key_type, template_mode::kChangeAttribute);
  });
}

}  // namespace quillon::request_lib
