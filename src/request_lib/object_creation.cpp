#include "request_lib/object_creation.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/file_utils.hpp"
#include "request_lib/set_template.hpp"
#include "wire/return_values.hpp"

#include <array>
#include <mutex>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::uint32_t kPublicKeyFile = 0x40000223;
constexpr std::uint32_t kWriteOutputFile = 0x40000224;
constexpr std::uint32_t kKeyValue = 32;
constexpr std::size_t kKeyFileBuffer = 1024;

std::mutex directory_lock;
std::string& directory() {
  static std::string value = "/opt/quillon";
  return value;
}

std::uint32_t send_created(const create_record& r) {
  return Qox2CreateObjectWithTemplateCommon(r.session, r.key_data, ByteSpan(r.built.bytes), r.built.count, &r.handle,
                                            r.response, nullptr);
}

std::uint32_t file_key(std::uint32_t session, std::uint16_t opcode, std::string_view file, std::uint8_t single,
                       const OptBytes& value, std::uint32_t* capacity, const OptOut& output) {
  return request_lib::guarded([&]() -> std::uint32_t {
    std::vector<std::uint8_t> buffer(kKeyFileBuffer);
    std::uint32_t length = 0;
    const std::string path = key_file_path(session, file);
    if (read_file(path, std::span<std::uint8_t>(buffer), &length) != 0) return kPublicKeyFile;
    std::uint32_t second_capacity = kKeyFileBuffer;
    const OptOut second = single != 0 ? OptOut{} : OptOut{std::span<std::uint8_t>(buffer)};
    const auto data = ByteSpan(buffer).first(length);
    // The reply lands in the buffer the request was built from; the request
    // holds its own copy by then.
    const std::vector<std::uint8_t> file_data(data.begin(), data.end());
    const std::uint32_t code = Qox2DeriveStandardKeyCommon(session, opcode, single, value, ByteSpan(file_data), output,
                                                           capacity, second, single != 0 ? nullptr : &second_capacity);
    if (code != 0 || single != 0) return code;
    const std::string written = key_file_path(session, "kek_hsm_pub_key.pem");
    if (second_capacity > buffer.size() || write_file(written, ByteSpan(buffer).first(second_capacity)) != 0) {
      return kWriteOutputFile;
    }
    return 0;
  });
}

}  // namespace

std::uint32_t Qox2CreateObjectWithTemplateCommon(std::uint32_t session, OptBytes key_data, OptBytes template_bytes,
                                                 std::uint32_t count, const std::uint64_t* handle, OptOut response,
                                                 encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!template_bytes || template_bytes->empty() || handle == nullptr) return ERR_INVALID_INPUT_PARAMS;
    Request request(15, mask_session(session));
    auto block = request.parameter_block(20);
    put_be32(block, 0, response ? 1 : 0);
    put_be32(block, 16, kCreationConstant);
    add_template_input(request, count, *template_bytes);
    const auto key_length = static_cast<std::uint32_t>(key_data ? key_data->size() : 0);
    request.be32_input(key_length);
    if (key_length != 0) request.input(*key_data);
    if (request.inputs_total() > request_lib::kMaxManagementInput) return codes::ERR_INPUT_TOO_BIG;
    request.output(24);
    if (response) request.output(response, static_cast<std::uint32_t>(response->size()));
    request.sum_params();
    return request.status(request.send(packet));
  });
}

std::uint32_t QoxCreateObject(create_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return codes::RET_INVALID_INPUT;
    create_record& r = *record;
    template_args& a = r.args;
    if (a.label && a.label->size() > kMaxLabel) return codes::ERR_INCORRECT_ARG_LENGTH;
    if (a.key_type == 0 && a.public_exponent < 1) return ERR_INVALID_INPUT_PARAMS;
    a.op = template_op::kCreate;
    a.key_class = 2;
    a.option = 1;
    a.modulus = r.key_data;
    std::uint32_t size = 0;
    auto bytes = CreateTemplate(&a, &size, &r.built.count);
    if (!bytes) return codes::ERR_TEMPLATE_SETUP;
    r.built.bytes = std::move(*bytes);
    if (auto code =
            validateTemplateFromUser2(ByteSpan(r.built.bytes), &r.built.count, template_mode::kCreatePublicKey)) {
      return code;
    }
    return send_created(r);
  });
}

std::uint32_t Qox2CreateObjectCommon(std::uint32_t session, const public_key_values& values, const key_access& access,
                                     std::uint8_t token, const template_ext* ext, std::uint64_t* handle,
                                     OptOut response, std::uint64_t* in_out) {
  if (handle == nullptr) return ERR_INVALID_INPUT_PARAMS;
  create_record record;
  record.session = session;
  record.key_data = values.key_data;
  record.handle = *handle;
  record.response = response;
  if (in_out != nullptr) record.in_out = *in_out;
  template_args& a = record.args;
  a.key_type = values.key_type;
  a.modulus_bits = values.modulus_bits;
  a.public_exponent = values.public_exponent;
  a.modulus_bits2 = values.curve;
  a.prime = values.prime;
  a.prime_bits = values.prime ? static_cast<std::uint32_t>(values.prime->size() * 8) : 0;
  a.base = values.base;
  a.session_handles = access.sessions;
  a.session_count = access.session_count;
  a.user_ids = access.users;
  a.user_count = access.user_count;
  a.id = access.id;
  a.label = access.label;
  a.token = token;
  default_attributes_for_backward_compatibility(&a, kNotGiven32);
  if (ext != nullptr) {
    a.ext = *ext;
    a.no_extension = 0;
  }
  const std::uint32_t code = QoxCreateObject(&record);
  *handle = record.handle;
  if (in_out != nullptr) *in_out = record.in_out;
  return code;
}

std::uint32_t Qox2CreatePublicKey(std::uint32_t session, const public_key_values& values, const key_access& access,
                                  std::uint8_t token, std::uint64_t* handle) {
  return Qox2CreateObjectCommon(session, values, access, token, nullptr, handle, std::nullopt, nullptr);
}

std::uint32_t Qox2CreatePublicKey2(std::uint32_t session, const public_key_values& values, const key_access& access,
                                   std::uint8_t token, std::uint8_t /*ignored*/, std::uint64_t* handle) {
  return Qox2CreateObjectCommon(session, values, access, token, nullptr, handle, std::nullopt, nullptr);
}

std::uint32_t Qox2CreatePublicKey3(std::uint32_t session, const public_key_values& values, const key_access& access,
                                   std::uint8_t token, std::uint8_t /*ignored*/, std::uint64_t* handle, OptOut response,
                                   std::uint64_t* in_out) {
  return Qox2CreateObjectCommon(session, values, access, token, nullptr, handle, response, in_out);
}

std::uint32_t Qox2CreatePublicKey4(std::uint32_t session, const public_key_values& values, const key_access& access,
                                   std::uint8_t token, const template_ext* ext, std::uint8_t /*ignored*/,
                                   std::uint64_t* handle, OptOut response, std::uint64_t* in_out) {
  return Qox2CreateObjectCommon(session, values, access, token, ext, handle, response, in_out);
}

std::uint32_t Qox2CreateRSAPublicKey(std::uint32_t session, OptBytes modulus, std::uint32_t public_exponent,
                                     OptBytes id, OptBytes label, std::uint8_t token, std::uint64_t* handle) {
  public_key_values values;
  values.modulus_bits = modulus ? static_cast<std::uint32_t>(modulus->size()) : 0;
  values.public_exponent = public_exponent;
  values.key_data = modulus;
  key_access access;
  access.id = id;
  access.label = label;
  return Qox2CreatePublicKey(session, values, access, token, handle);
}

std::uint32_t Qox2ImportRSAPublicKey(std::uint32_t session, OptBytes id, OptBytes label, OptBytes key_data,
                                     std::uint8_t token, std::uint64_t* handle) {
  public_key_values values;
  values.key_data = key_data;
  key_access access;
  access.id = id;
  access.label = label;
  return Qox2CreatePublicKey(session, values, access, token, handle);
}

std::uint32_t Qox2CreatePublicKeyTemplate(std::uint32_t session, OptBytes key_data, OptBytes template_bytes,
                                          std::uint64_t* handle) {
  std::uint32_t count = 0;
  if (!template_bytes || validateTemplateFromUser2(template_bytes, &count, template_mode::kCreatePublicKey) != 0) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  return Qox2CreateObjectWithTemplateCommon(session, key_data, template_bytes, count, handle, std::nullopt, nullptr);
}

std::uint32_t Qox2CreateObjectCommonWithKeyAttributes(std::uint32_t session, const public_key_values& values,
                                                      const key_access& access, std::uint8_t token,
                                                      std::uint64_t* handle, OptBytes key_attributes) {
  return request_lib::guarded([&]() -> std::uint32_t {
    template_fields f;
    f.op = template_op::kCreate;
    f.key_class = 2;
    f.key_type = values.key_type;
    f.token = token;
    f.session_handles = access.sessions;
    f.session_count = access.session_count;
    f.user_ids = access.users;
    f.user_count = access.user_count;
    f.id = access.id;
    f.label = access.label;
    f.modulus_bits = values.modulus_bits * 8;
    f.modulus = values.key_data;
    f.public_exponent = values.public_exponent;
    f.modulus_bits2 = values.curve;
    f.prime = values.prime;
    f.prime_bits = values.prime ? static_cast<std::uint32_t>(values.prime->size() * 8) : 0;
    f.base = values.base;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::uint32_t size = 0, count = 0;
    if (auto code = SetTemplate3WithKeyAttributes(f, nullptr, key_attributes, &bytes, &size, &count)) return code;
    if (auto code = validateTemplateFromUser2(ByteSpan(*bytes), &count, template_mode::kCreatePublicKey)) return code;
    return Qox2CreateObjectWithTemplateCommon(session, values.key_data, ByteSpan(*bytes), count, handle, std::nullopt,
                                              nullptr);
  });
}

std::uint32_t Qox2CreatePublicKeyWithKeyAttributes(std::uint32_t session, const public_key_values& values,
                                                   const key_access& access, std::uint8_t token, std::uint64_t* handle,
                                                   OptBytes key_attributes) {
  return Qox2CreateObjectCommonWithKeyAttributes(session, values, access, token, handle, key_attributes);
}

std::uint32_t Qox2CreateRSAPublicKeyWithKeyAttributes(std::uint32_t session, OptBytes modulus,
                                                      std::uint32_t public_exponent, OptBytes id, OptBytes label,
                                                      std::uint8_t token, std::uint64_t* handle,
                                                      OptBytes key_attributes) {
  public_key_values values;
  values.modulus_bits = modulus ? static_cast<std::uint32_t>(modulus->size()) : 0;
  values.public_exponent = public_exponent;
  values.key_data = modulus;
  key_access access;
  access.id = id;
  access.label = label;
  return Qox2CreateObjectCommonWithKeyAttributes(session, values, access, token, handle, key_attributes);
}

std::uint32_t Qox2CreateUnwrapTemplate(const unwrap_template_values& v, OptOut output, std::uint32_t* size_out,
                                       std::uint32_t* count_out) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!output || size_out == nullptr) return codes::RET_INVALID_INPUT;
    template_fields f;
    f.op = template_op::kUnwrap;
    f.key_class = v.key_class;
    f.key_type = v.key_type;
    f.token = v.token;
    f.user_ids = v.user_ids;
    f.user_count = v.user_count;
    f.m_value = v.m_value;
    f.id = v.id;
    f.label = v.label;
    f.value_length = v.value_length;
    f.modulus_bits = v.modulus_bits;
    f.public_exponent = v.public_exponent;
    f.modulus_bits2 = v.curve;
    f.vendor_number = v.modulus_bits / 8 * 5 / 2;
    std::uint32_t size = 0;
    auto built = SetTemplate4(f, v.use_key_m_value, v.option, nullptr, &size, count_out);
    if (!built) return codes::RET_INVALID_INPUT;
    if (output->size() < size) return codes::ERR_BUFFER_TOO_SMALL;
    std::copy(built->begin(), built->end(), output->begin());
    *size_out = size;
    return 0;
  });
}

void set_key_file_directory(std::string value) {
  std::lock_guard lock(directory_lock);
  directory() = std::move(value);
}

std::string key_file_path(std::uint32_t session, std::string_view name) {
  std::lock_guard lock(directory_lock);
  return directory() + "/nfbe" + std::to_string(session >> 30) + "/" + std::string(name) + "_" +
         std::to_string((session >> 24) & 0x3F);
}

std::uint32_t Qox2DeriveStandardKeyCommon(std::uint32_t session, std::uint16_t opcode, std::uint8_t single_output,
                                          OptBytes value, OptBytes key_file, OptOut output, std::uint32_t* capacity,
                                          OptOut second_output, std::uint32_t* second_capacity) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!output || capacity == nullptr || !value || value->size() < kKeyValue || *capacity < kKeyValue) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    if (single_output == 0) {
      if (!second_output || second_capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
      *capacity = kKeyValue;
    }
    const auto file_length = static_cast<std::uint32_t>(key_file ? key_file->size() : 0);
    Request request(opcode, mask_session(session));
    auto block = request.parameter_block(24);
    put_be32(block, 20, file_length + kKeyValue);
    request.input(value->first(kKeyValue));
    if (file_length != 0) request.input(*key_file);
    if (request.inputs_total() > request_lib::kMaxManagementInput) return codes::ERR_INPUT_TOO_BIG;
    auto answer = request.output(20);
    request.output(output, *capacity);
    if (single_output == 0) request.output(second_output, *second_capacity);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0) return status;
    const std::uint32_t length = get_be32(answer, 16);
    if (single_output != 0) {
      *capacity = length;
    } else {
      *second_capacity = length >= kKeyValue ? length - kKeyValue : 0;
    }
    return 0;
  });
}

std::uint32_t Qox2GenKeyEncKeyNew(std::uint32_t session, std::uint8_t single_output, OptBytes value,
                                  std::uint32_t* capacity, OptOut output) {
  if (single_output == 1 && (capacity == nullptr || *capacity < 256)) return ERR_INVALID_INPUT_PARAMS;
  return file_key(session, 28, "kek_pub_key.pem", single_output, value, capacity, output);
}

std::uint32_t Qox2GenKeyEncKey(std::uint32_t session, OptBytes value, OptOut output) {
  std::uint32_t capacity = kKeyValue;
  return Qox2GenKeyEncKeyNew(session, 0, value, &capacity, output);
}

std::uint32_t Qox2GenPswdEncKey(std::uint32_t session, OptBytes value, std::uint32_t* capacity, OptOut output) {
  return file_key(session, 29, "pek_pub_key.pem", 1, value, capacity, output);
}

}  // namespace quillon::request_lib
