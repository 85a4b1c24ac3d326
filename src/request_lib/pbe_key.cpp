#include "request_lib/pbe_key.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/tables.hpp"
#include "wire/return_values.hpp"

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::Request;

void data_input(Request& request, const OptBytes& data) {
  const std::uint32_t length = data ? static_cast<std::uint32_t>(data->size()) : 0;
  request.be32_input(length);
  if (length != 0) request.input(*data);
}

}  // namespace

std::uint32_t QoxGeneratePBEKeyCommon(pbe_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
    pbe_record& r = *record;
    r.session = request_lib::mask_session(r.session);
    r.request_id = 0;
    r.key_handle = 0;
    template_args& a = r.args;
    if (a.label && a.label->size() > kMaxLabel) return codes::ERR_INCORRECT_ARG_LENGTH;
    if (!a.label) return ERR_INVALID_INPUT_PARAMS;
    if (is_reserved_label(*a.label)) return codes::ERR_TRY_OTHER_LABEL;
    if (r.iteration_count > kMaxPbeIterations) return ERR_INVALID_INPUT_PARAMS;

    a.op = template_op::kGenerate;
    a.key_class = 4;
    a.key_type = 21;
    a.no_extension = 1;
    a.curve_id = 0;
    a.kcv.reset();
    a.value_length = a.modulus_bits = a.modulus_bits2 = a.vendor_number = a.public_exponent = a.prime_bits = 0;
    a.modulus.reset();
    a.prime.reset();
    a.base.reset();
    auto built = CreateTemplate(&a, &r.template_size, &r.template_count);
    if (!built) return codes::ERR_TEMPLATE_SETUP;
    r.built_template = std::move(*built);
    if (r.template_size > request_lib::kMaxManagementInput) return codes::ERR_INPUT_TOO_BIG;
    if (auto code =
            validateTemplateFromUser2(ByteSpan(r.built_template), &r.template_count, template_mode::kGenerate)) {
      return code;
    }

    Request request(155, r.session);
    auto block = request.parameter_block(24);
    put_be32(block, 20, r.mode != 0 ? 0x820D : 0x8203);
    data_input(request, r.first_data);
    data_input(request, r.second_data);
    request.be32_input(r.iteration_count);
    add_template_input(request, r.template_count, r.built_template);
    if (request.inputs_total() > request_lib::kMaxManagementInput) return codes::ERR_INPUT_TOO_BIG;
    auto answer = request.output(24);
    if (r.second_output) {
      request.output(r.second_output, static_cast<std::uint32_t>(r.second_output->size()));
      request.descriptor().request_flag = 1;
    }
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    r.request_id = request.request_id();
    r.key_handle = get_be64(answer, 16);
    return status;
  });
}

std::uint32_t QoxGeneratePBEKey(pbe_record* record) {
  if (record == nullptr || validate_usekey_mvalue(record->args.m_value, record->args.use_key_m_value) != 0) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  return QoxGeneratePBEKeyCommon(record);
}

std::uint32_t Qox2GeneratePBEKeyCommon(std::uint32_t session, const key_access& access, std::uint8_t use_key_m_value,
                                       std::uint32_t m_value, OptBytes first_data, OptBytes second_data,
                                       std::uint32_t iteration_count, std::uint8_t token, std::uint32_t mode,
                                       std::uint8_t option, std::uint64_t* key_handle, OptOut second_output,
                                       std::uint32_t* request_id) {
  if (key_handle == nullptr) return ERR_INVALID_INPUT_PARAMS;
  pbe_record record;
  record.session = session;
  record.mode = mode;
  record.second_output = second_output;
  record.first_data = first_data;
  record.second_data = second_data;
  record.iteration_count = iteration_count;
  template_args& a = record.args;
  a.session_handles = access.sessions;
  a.session_count = access.session_count;
  a.user_ids = access.users;
  a.user_count = access.user_count;
  a.id = access.id;
  a.label = access.label;
  a.m_value = m_value;
  a.use_key_m_value = use_key_m_value;
  a.token = token;
  a.option = option;
  default_attributes_for_backward_compatibility(&a, 4);
  const std::uint32_t code = QoxGeneratePBEKeyCommon(&record);
  *key_handle = record.key_handle;
  if (request_id != nullptr) *request_id = record.request_id;
  return code;
}

std::uint32_t Qox2GeneratePBEKey(std::uint32_t session, const key_access& access, OptBytes first_data,
                                 OptBytes second_data, std::uint32_t iteration_count, std::uint8_t token,
                                 std::uint32_t mode, std::uint64_t* key_handle) {
  return Qox2GeneratePBEKeyCommon(session, access, 0, 0, first_data, second_data, iteration_count, token, mode, 1,
                                  key_handle, std::nullopt, nullptr);
}

std::uint32_t Qox2GeneratePBEKey2(std::uint32_t session, const key_access& access, std::uint32_t m_value,
                                  OptBytes first_data, OptBytes second_data, std::uint32_t iteration_count,
                                  std::uint8_t token, std::uint32_t mode, std::uint8_t option,
                                  std::uint64_t* key_handle, OptOut second_output, std::uint32_t* request_id) {
  return Qox2GeneratePBEKeyCommon(session, access, static_cast<std::uint8_t>(m_value), m_value & 0xFF, first_data,
                                  second_data, iteration_count, token, mode, option, key_handle, second_output,
                                  request_id);
}

std::uint32_t Qox2GeneratePBEKey3(std::uint32_t session, const key_access& access, std::uint8_t use_key_m_value,
                                  std::uint32_t m_value, OptBytes first_data, OptBytes second_data,
                                  std::uint32_t iteration_count, std::uint8_t token, std::uint32_t mode,
                                  std::uint8_t option, std::uint64_t* key_handle, OptOut second_output,
                                  std::uint32_t* request_id) {
  if (validate_usekey_mvalue(m_value, use_key_m_value) != 0) return ERR_INVALID_INPUT_PARAMS;
  return Qox2GeneratePBEKeyCommon(session, access, use_key_m_value, m_value, first_data, second_data, iteration_count,
                                  token, mode, option, key_handle, second_output, request_id);
}

}  // namespace quillon::request_lib
