/*
 * Turns a wrapped key and a description of the key inside it into an unwrap request, which is sent
 * in direct mode or, where an entry takes a packet, only encoded into it. The entries differ in
 * where the template comes from: it is built from arguments, decoded from the front of the blob,
 * or handed in ready. The record path fills an unwrap_record, lets QoxUnwrapCommon check it and
 * build its template, and ends in QoxUnwrapWithTemplate, which expects that template to be in
 * place. The other paths hold the template bytes themselves and go to send_unwrap or to the
 * extended encoder.
 */
#include "request_lib/unwrap.hpp"

#include "request_lib/set_template.hpp"
#include "request_lib/tables.hpp"
#include "request_lib/wrapped_templates.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/encoders/key_wrap.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <string>

namespace quillon::request_lib {
namespace {

using codes::ERR_INVALID_INPUT_PARAMS;

// Maps a key type to the class value put into the template: 4 for the symmetric types listed, 3
// for types 0, 1 and 3. 0 is not a class but the mark for a type without a mapping, which callers
// must test for.
std::uint32_t class_of(std::uint32_t key_type) {
  switch (key_type) {
    case 16:
    case 18:
    case 21:
    case 31: return 4;
    case 0:
    case 1:
    case 3: return 3;
    default: return 0;
  }
}

// The IV cut to the mechanism's IV length.
unwrap_values with_iv_length(unwrap_values v) {
  // The record arrives by value, so only this copy's view of the IV is shortened and the caller's
  // values stay as they were. A shorter IV is not padded: with an IV length of 8, 16 bytes become
  // the first 8, while 6 bytes stay 6.
  const std::uint32_t iv_length = get_key_wrap_iv_len(v.mechanism);
  if (v.iv && v.iv->size() > iv_length) v.iv = v.iv->first(iv_length);
  return v;
}

// Shared tail of the four typed private and symmetric key imports. It overwrites mechanism and IV,
// so whatever the caller put there is lost, and it leaves mode at the 0 that a fresh unwrap_values
// holds. The label is the only access attribute these entries pass on.
std::uint32_t typed_import(std::uint32_t session, unwrap_values values, OptBytes label, std::uint64_t* handle) {
  values.mechanism = kPadWrap;
  values.iv = ByteSpan(wrap_iv);
  key_access access;
  access.label = label;
  return Qox2ImportKey(session, values, access, 1, handle);
}

}  // namespace

// Checks the record, builds its template and sends it. The checks run from cheap to costly, and
// each failure returns before the request is sent, so record->handle then still holds the value it
// came in with.
std::uint32_t QoxUnwrapCommon(unwrap_record* record) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (record == nullptr || !record->wrapped) return ERR_INVALID_INPUT_PARAMS;
    unwrap_record& r = *record;
    template_args& a = r.args;
    // Both a type above 31 and an unlisted one below it, such as 19, end up as 0 and are refused
    // on the next line.
    const std::uint32_t cls = a.key_type > 31 ? 0 : class_of(a.key_type);
    if (cls == 0) return ERR_INVALID_INPUT_PARAMS;
    a.key_class = cls;
    if (r.mode > 3 || (a.token > 1)) return ERR_INVALID_INPUT_PARAMS;
    // A reserved label has its own return code, so a caller can tell it from the plain parameter
    // errors above and retry with a different label.
    if (a.label && is_reserved_label(*a.label)) return codes::ERR_TRY_OTHER_LABEL;
    a.op = template_op::kUnwrap;
    // These arguments have no part in an unwrap template, so leftovers in a reused record must not
    // reach CreateTemplate. The option is likewise replaced by the not-given value, whatever the
    // entry stored in the record.
    a.kcv.reset();
    a.modulus.reset();
    a.prime.reset();
    a.prime_bits = 0;
    a.base.reset();
    a.option = kNotGiven8;
    std::uint32_t size = 0;
    auto built = CreateTemplate(&a, &size, &r.built.count);
    if (!built) return codes::ERR_TEMPLATE_SETUP;
    // The bytes move into the record because QoxUnwrapWithTemplate takes the template from there
    // and has no parameter for it.
    r.built.bytes = std::move(*built);
    // The finished template goes through the same check as one supplied by a user. A nonzero code
    // is returned unchanged and stops the send.
    if (auto code =
            validateTemplateFromUser2(ByteSpan(r.built.bytes), &r.built.count, template_mode::kImportOrUnwrap)) {
      return code;
    }
    return QoxUnwrapWithTemplate(record);
  });
}

// Entry for callers that fill the record themselves. It changes that record: the IV view is cut to
// the mechanism's length, and option and flags are set before the quorum values are checked.
std::uint32_t QoxUnwrap(unwrap_record* record) {
  // The null test is needed here although QoxUnwrapCommon repeats it, because the record is read
  // before that call.
  if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
  const std::uint32_t iv_length = get_key_wrap_iv_len(record->mechanism);
  if (record->iv && record->iv->size() > iv_length) record->iv = record->iv->first(iv_length);
  record->args.option = 1;
  record->args.flags = 0;
  if (validate_usekey_mvalue(record->args.use_key_m_value, record->args.m_value) != 0) return ERR_INVALID_INPUT_PARAMS;
  return QoxUnwrapCommon(record);
}

// Packs loose arguments into a local unwrap_record, runs QoxUnwrapCommon on it and copies the
// results back. The spans are only viewed, so the memory behind them must stay valid until this
// returns.
std::uint32_t Qox2UnwrapCommon(std::uint32_t session, const unwrap_values& values, const key_access& access,
                               std::uint32_t m_value, std::uint8_t use_key_m_value, std::uint8_t token,
                               const template_ext* ext, std::uint64_t* handle, OptOut response, std::uint64_t* in_out,
                               std::uint8_t option) {
  // handle is read below as well as written, so it must point to an initialised value even when
  // the caller only wants the result.
  if (handle == nullptr || !values.wrapped) return ERR_INVALID_INPUT_PARAMS;
  unwrap_record record;
  record.session = session;
  record.mechanism = values.mechanism;
  record.mode = values.mode;
  record.iv = values.iv;
  record.wrapping_key = values.wrapping_key;
  record.wrapped = values.wrapped;
  record.handle = *handle;
  record.response = response;
  if (in_out != nullptr) record.in_out = *in_out;
  template_args& a = record.args;
  a.key_type = values.key_type;
  a.vendor_number = values.vendor_number;
  a.public_exponent = values.public_exponent;
  a.modulus_bits = values.modulus_bits;
  // The curve has no argument of its own and travels in modulus_bits2.
  a.modulus_bits2 = values.curve;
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
  // An extension counts only when no_extension is cleared with it. Without one, both fields keep
  // the defaults of template_args.
  if (ext != nullptr) {
    a.ext = *ext;
    a.no_extension = 0;
  }
  // This has to follow the assignments above and come before QoxUnwrapCommon, which builds the
  // template from the arguments as they stand then.
  default_attributes_for_backward_compatibility(&a, kNotGiven32);
  const std::uint32_t code = QoxUnwrapCommon(&record);
  *handle = record.handle;
  // Results are copied back whatever the code is. After a failed check the record still holds the
  // incoming values, so the caller's variables keep them.
  if (in_out != nullptr) *in_out = record.in_out;
  return code;
}

// The plainest import: both quorum values 0, no extension and no response area. As in the numbered
// variants below, the IV is cut here because Qox2UnwrapCommon passes it on at full length.
std::uint32_t Qox2ImportKey(std::uint32_t session, const unwrap_values& values, const key_access& access,
                            std::uint8_t token, std::uint64_t* handle) {
  return Qox2UnwrapCommon(session, with_iv_length(values), access, 0, 0, token, nullptr, handle, std::nullopt, nullptr,
                          1);
}

// Differs from Qox2ImportKey only in passing the caller's response area.
std::uint32_t Qox2ImportKey2(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint8_t token, std::uint64_t* handle, OptOut response) {
  return Qox2UnwrapCommon(session, with_iv_length(values), access, 0, 0, token, nullptr, handle, response, nullptr, 1);
}

// Same request as Qox2ImportKey under another name.
std::uint32_t Qox2ImportKey3(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint8_t token, std::uint64_t* handle) {
  return Qox2ImportKey(session, values, access, token, handle);
}

std::uint32_t Qox2ImportKey4(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint8_t token, std::uint64_t* handle, std::uint8_t option) {
  return Qox2UnwrapCommon(session, with_iv_length(values), access, 0, 0, token, nullptr, handle, std::nullopt, nullptr,
                          option);
}

// Adds the extension and the in_out value. ext, response and in_out may each be absent, while
// handle is required by Qox2UnwrapCommon.
std::uint32_t Qox2ImportKey5(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint8_t token, const template_ext* ext, std::uint64_t* handle, OptOut response,
                             std::uint64_t* in_out) {
  return Qox2UnwrapCommon(session, with_iv_length(values), access, 0, 0, token, ext, handle, response, in_out, 1);
}

std::uint32_t Qox2ImportKey6(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint32_t m_value, std::uint8_t token, const template_ext* ext, std::uint64_t* handle,
                             OptOut response, std::uint64_t* in_out) {
  // The use-key value is the low byte of m_value, so 3 gives 3 for both, and the two are equal for
  // values from 0 to 255.
  return Qox2UnwrapCommon(session, with_iv_length(values), access, m_value, static_cast<std::uint8_t>(m_value), token,
                          ext, handle, response, in_out, 1);
}

std::uint32_t Qox2ImportKey7(std::uint32_t session, const unwrap_values& values, const key_access& access,
                             std::uint32_t m_value, std::uint8_t use_key_m_value, std::uint8_t token,
                             const template_ext* ext, std::uint64_t* handle, OptOut response, std::uint64_t* in_out) {
  // Here the two quorum values are independent, so the pair is checked before a record is built.
  if (validate_usekey_mvalue(use_key_m_value, m_value) != 0) return ERR_INVALID_INPUT_PARAMS;
  return Qox2UnwrapCommon(session, with_iv_length(values), access, m_value, use_key_m_value, token, ext, handle,
                          response, in_out, 1);
}

// Key type 0 is in class_of's class 3 group. The vendor number and public exponent describe the
// key being imported, not the wrapping key.
std::uint32_t Qox2ImportRSAPrivateKey(std::uint32_t session, std::uint64_t wrapping_key, OptBytes wrapped,
                                      OptBytes label, std::uint32_t vendor_number, std::uint32_t public_exponent,
                                      std::uint64_t* handle) {
  unwrap_values v;
  v.key_type = 0;
  v.wrapping_key = wrapping_key;
  v.wrapped = wrapped;
  v.vendor_number = vendor_number;
  v.public_exponent = public_exponent;
  return typed_import(session, v, label, handle);
}

std::uint32_t Qox2ImportDSAPrivateKey(std::uint32_t session, std::uint64_t wrapping_key, OptBytes wrapped,
                                      OptBytes label, std::uint32_t modulus_bits, std::uint64_t* handle) {
  // Type 1 takes its size from modulus_bits, while curve, vendor number and exponent keep their
  // zero defaults.
  unwrap_values v;
  v.key_type = 1;
  v.wrapping_key = wrapping_key;
  v.wrapped = wrapped;
  v.modulus_bits = modulus_bits;
  return typed_import(session, v, label, handle);
}

std::uint32_t Qox2ImportECDSAPrivateKey(std::uint32_t session, std::uint64_t wrapping_key, OptBytes wrapped,
                                        OptBytes label, std::uint32_t curve, std::uint64_t* handle) {
  // Type 3 is described by its curve alone. Qox2UnwrapCommon moves that value to modulus_bits2,
  // and modulus_bits stays 0.
  unwrap_values v;
  v.key_type = 3;
  v.wrapping_key = wrapping_key;
  v.wrapped = wrapped;
  v.curve = curve;
  return typed_import(session, v, label, handle);
}

// The caller chooses the type, and there is no check at this level. A type that class_of maps to 0
// comes back from QoxUnwrapCommon as an invalid parameter without being sent.
std::uint32_t Qox2ImportSymmetricKey(std::uint32_t session, std::uint64_t wrapping_key, std::uint32_t key_type,
                                     OptBytes wrapped, OptBytes label, std::uint64_t* handle) {
  unwrap_values v;
  v.key_type = key_type;
  v.wrapping_key = wrapping_key;
  v.wrapped = wrapped;
  return typed_import(session, v, label, handle);
}

namespace {

// The unwrap encoder in direct mode with a ready template.
std::uint32_t send_unwrap(std::uint32_t session, std::uint32_t mode, const OptBytes& wrapped, const OptBytes& iv,
                          std::uint32_t mechanism, const OptBytes& template_bytes, std::uint64_t wrapping_key,
                          std::uint64_t* handle, const OptOut& response = std::nullopt) {
  // Only an absent wrapped key is refused here. A given but empty span passes on to the encoder.
  if (handle == nullptr || !wrapped) return ERR_INVALID_INPUT_PARAMS;
  const std::uint32_t capacity = response ? static_cast<std::uint32_t>(response->size()) : 0;
  // The first output area is always an empty one, which puts the caller's response in second
  // place. Dropping the placeholder would move the response to the first.
  std::vector<std::span<std::uint8_t>> outputs{std::span<std::uint8_t>{}};
  if (response) outputs.push_back(*response);
  return request_lib::send_direct(
             [&](encoded_request* packet) {
               // The encoder receives a pointer to capacity, so the variable has to outlive the
               // send. Without a response it is 0 and the buffer is marked Absent.
               return Qox2ImportKeyPkcs(session, mode, wrapped, iv, mechanism, template_bytes, wrapping_key, handle,
                                        response ? ReplyBuffer::Given : ReplyBuffer::Absent, &capacity, packet);
             },
             outputs)
      .code_or_result();
}

// Splits a blob that carries its template in front of the wrapped key, then sends both parts.
// Decoding and sending take separate mechanisms because Qox2UnWrapKey2 decodes with one and sends
// with another.
std::uint32_t carried_unwrap(std::uint32_t session, std::uint64_t wrapping_key, const OptBytes& blob,
                             std::uint8_t token, std::uint32_t decode_mechanism, std::uint32_t send_mechanism,
                             const OptBytes& iv, std::uint32_t mode, std::uint64_t* handle) {
  return request_lib::guarded([&]() -> std::uint32_t {
    decoded_template carried;
    const std::uint32_t offset = decodeTemplate(blob, token, decode_mechanism, &carried);
    // The offset is both the template's end and the success flag, with 0 meaning failure. The blob
    // may be dereferenced below only because of this test. An offset of 120 in a 160-byte blob
    // leaves a 40-byte wrapped key.
    if (offset == 0) return ERR_INVALID_INPUT_PARAMS;
    return send_unwrap(session, mode, blob->subspan(offset), iv, send_mechanism, ByteSpan(carried.bytes), wrapping_key,
                       handle);
  });
}

// Tells whether a user template passes the import check. The entry count is written on failure
// too, and is 0 when there is no template; a null count is allowed.
bool unwrappable(const OptBytes& template_bytes, std::uint32_t* count) {
  std::uint32_t n = 0;
  const bool ok = template_bytes && validateTemplateFromUser2(template_bytes, &n, template_mode::kImportOrUnwrap) == 0;
  if (count != nullptr) *count = n;
  return ok;
}

}  // namespace

// Everything but the blob is fixed: token 1, the constant IV, mode 1 and kPadWrap for both
// decoding and sending.
std::uint32_t Qox2UnWrapKey(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, std::uint64_t* handle) {
  return carried_unwrap(session, wrapping_key, blob, 1, kPadWrap, kPadWrap, ByteSpan(wrap_iv), 1, handle);
}

std::uint32_t Qox2UnWrapKey2(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, OptBytes iv,
                             std::uint32_t mechanism, std::uint8_t token, std::uint64_t* handle) {
  // The caller's mechanism serves only to decode the carried template; the request itself names
  // kPadWrap.
  return carried_unwrap(session, wrapping_key, blob, token, mechanism, kPadWrap, iv, 1, handle);
}

std::uint32_t Qox2UnWrapKeyNew(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, OptBytes iv,
                               std::uint32_t mechanism, std::uint32_t mode, std::uint8_t token, std::uint64_t* handle) {
  // One mechanism serves both steps, and the low mode bit is forced on: 0 becomes 1, 2 becomes 3,
  // and 1 and 3 stay.
  return carried_unwrap(session, wrapping_key, blob, token, mechanism, mechanism, iv, mode | 1, handle);
}

std::uint32_t Qox2UnWrapKey3(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, OptBytes iv,
                             std::uint32_t mechanism, std::uint32_t mode, std::uint8_t token, std::uint64_t* handle) {
  return Qox2UnWrapKeyNew(session, wrapping_key, blob, iv, mechanism, mode, token, handle);
}

std::uint32_t Qox2UnWrapKey5(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob, OptBytes iv,
                             std::uint32_t mechanism, std::uint32_t mode, std::uint8_t token, std::uint64_t* handle) {
  // The mechanism is checked before the blob is decoded, which Qox2UnWrapKey3 leaves out.
  if (!is_valid_key_wrap_mechanism(mechanism)) return ERR_INVALID_INPUT_PARAMS;
  return Qox2UnWrapKeyNew(session, wrapping_key, blob, iv, mechanism, mode, token, handle);
}

std::uint32_t Qox2UnWrapWithTemplate(std::uint32_t session, OptBytes wrapped, std::uint64_t wrapping_key, OptBytes iv,
                                     OptBytes template_bytes, std::uint32_t* count, std::uint64_t* handle) {
  // The check doubles as the source of the count, so *count changes even when the template is
  // refused.
  if (!unwrappable(template_bytes, count)) return ERR_INVALID_INPUT_PARAMS;
  return send_unwrap(session, 1, wrapped, iv, kPadWrap, template_bytes, wrapping_key, handle);
}

// Fixed to mechanism 4242 and mode 1. The template goes to the encoder as given, without the local
// check that Qox2UnWrapWithTemplate makes.
std::uint32_t Qox2ImportUnWrapKey(std::uint32_t session, OptBytes wrapped, std::uint64_t wrapping_key, OptBytes iv,
                                  OptBytes template_bytes, std::uint64_t* handle) {
  return send_unwrap(session, 1, wrapped, iv, 4242, template_bytes, wrapping_key, handle);
}

std::uint32_t Qox2ImportUnWrapKeySeperateMVal(std::uint32_t session, OptBytes wrapped, std::uint64_t wrapping_key,
                                              OptBytes iv, OptBytes template_bytes, std::uint64_t* handle) {
  return Qox2ImportUnWrapKey(session, wrapped, wrapping_key, iv, template_bytes, handle);
}

std::uint32_t Qox2UnWrapWithTemplate4(std::uint32_t session, OptBytes wrapped, std::uint64_t wrapping_key, OptBytes iv,
                                      std::uint32_t mechanism, OptBytes template_bytes, std::uint32_t* count,
                                      std::uint64_t* handle, OptOut response) {
  // Testing the mechanism first means that a bad one leaves *count untouched, while a bad template
  // overwrites it.
  if (!is_valid_key_wrap_mechanism(mechanism)) return ERR_INVALID_INPUT_PARAMS;
  if (!unwrappable(template_bytes, count)) return ERR_INVALID_INPUT_PARAMS;
  return send_unwrap(session, 1, wrapped, iv, mechanism, template_bytes, wrapping_key, handle, response);
}

std::uint32_t Qox2ImportKeyTemplate(std::uint32_t session, std::uint32_t mode, std::uint32_t mechanism, OptBytes iv,
                                    OptBytes wrapped, OptBytes template_bytes, std::uint64_t wrapping_key,
                                    std::uint64_t* handle) {
  if (!unwrappable(template_bytes, nullptr)) return ERR_INVALID_INPUT_PARAMS;
  const std::uint32_t iv_length = get_key_wrap_iv_len(mechanism);
  // iv is a by-value view, so the cut does not touch the caller's bytes. An absent or shorter IV
  // goes through as it is.
  if (iv && iv->size() > iv_length) iv = iv->first(iv_length);
  return send_unwrap(session, mode, wrapped, iv, mechanism, template_bytes, wrapping_key, handle);
}

std::uint32_t Qox2UnwrapWithTemplateCommon(std::uint32_t session, std::uint32_t mode, std::uint32_t mechanism,
                                           OptBytes iv, OptBytes wrapped, OptBytes template_bytes,
                                           std::uint64_t wrapping_key, std::uint64_t* handle, OptOut response,
                                           encoded_request* packet) {
  if (!wrapped || handle == nullptr) return ERR_INVALID_INPUT_PARAMS;
  // Without a packet the request is sent at once. With one it is only encoded, and sending it is
  // left to the caller.
  if (packet == nullptr) {
    return send_unwrap(session, mode, wrapped, iv, mechanism, template_bytes, wrapping_key, handle, response);
  }
  const std::uint32_t capacity = response ? static_cast<std::uint32_t>(response->size()) : 0;
  return Qox2ImportKeyPkcs(session, mode, wrapped, iv, mechanism, template_bytes, wrapping_key, handle,
                           response ? ReplyBuffer::Given : ReplyBuffer::Absent, &capacity, packet);
}

std::uint32_t Qox2UnwrapWithTemplateCommonExtended(std::uint32_t session, std::uint32_t mode, std::uint32_t mechanism,
                                                   OptBytes wrapped, OptBytes template_bytes, std::uint32_t count,
                                                   std::uint64_t wrapping_key, std::uint64_t* handle, OptOut response,
                                                   const WrapExtendedParameters* parameters, encoded_request* packet) {
  // Stricter than send_unwrap: an empty wrapped key is refused too, and so is one above the size
  // limit. These tests also cover the packet form.
  if (!wrapped || wrapped->empty() || wrapped->size() > request_lib::kMaxManagementInput || handle == nullptr ||
      parameters == nullptr) {
    return ERR_INVALID_INPUT_PARAMS;
  }
  const std::uint32_t capacity = response ? static_cast<std::uint32_t>(response->size()) : 0;
  // One encoder call serves both the packet and the direct path, so the two cannot drift apart in
  // their arguments.
  const auto encode = [&](encoded_request* into) {
    return Qox2UnwrapWithTemplateExtended(session, mode, mechanism, wrapped, template_bytes, count, wrapping_key,
                                          handle, response ? ReplyBuffer::Given : ReplyBuffer::Absent, &capacity,
                                          parameters, into);
  };
  if (packet != nullptr) return encode(packet);
  std::vector<std::span<std::uint8_t>> outputs{std::span<std::uint8_t>{}};
  if (response) outputs.push_back(*response);
  return request_lib::send_direct(encode, outputs).code_or_result();
}

std::uint32_t Qox2UnwrapWithTemplateExtended2(std::uint32_t session, std::uint32_t mode, std::uint32_t mechanism,
                                              OptBytes wrapped, OptBytes template_bytes, std::uint32_t count,
                                              std::uint64_t wrapping_key, std::uint64_t* handle, OptOut response,
                                              const WrapExtendedParameters* parameters, encoded_request* packet) {
  return Qox2UnwrapWithTemplateCommonExtended(session, mode, mechanism, wrapped, template_bytes, count, wrapping_key,
                                              handle, response, parameters, packet);
}

// The extended counterpart of carried_unwrap. It takes no IV, since that travels in parameters,
// and also hands on the entry count found while decoding. With a packet, the encoding still
// happens inside this call, while the decoded template is alive.
std::uint32_t Qox2UnWrapKeyExtended(std::uint32_t session, std::uint64_t wrapping_key, OptBytes blob,
                                    std::uint32_t mechanism, std::uint32_t mode, std::uint8_t token,
                                    std::uint64_t* handle, const WrapExtendedParameters* parameters,
                                    encoded_request* packet) {
  return request_lib::guarded([&]() -> std::uint32_t {
    decoded_template carried;
    const std::uint32_t offset = decodeTemplate(blob, token, mechanism, &carried);
    if (offset == 0) return ERR_INVALID_INPUT_PARAMS;
    return Qox2UnwrapWithTemplateCommonExtended(session, mode | 1, mechanism, blob->subspan(offset),
                                                ByteSpan(carried.bytes), carried.count, wrapping_key, handle,
                                                std::nullopt, parameters, packet);
  });
}

// Sends what the record holds without checking or rebuilding the template, so built.bytes must be
// filled first, as QoxUnwrapCommon does. The resulting handle goes into the record.
std::uint32_t QoxUnwrapWithTemplate(unwrap_record* record) {
  if (record == nullptr) return ERR_INVALID_INPUT_PARAMS;
  unwrap_record& r = *record;
  return send_unwrap(r.session, r.mode, r.wrapped, r.iv, r.mechanism, ByteSpan(r.built.bytes), r.wrapping_key,
                     &r.handle, r.response);
}

namespace {

// Reads a template entry whose value is decimal text. The entry starts with 8 bytes of type and
// length, so the digits begin at index 8. A missing entry or one without a leading digit gives
// nullopt, which never equals an expected number.
std::optional<std::uint32_t> decimal_entry(ByteSpan template_bytes, std::uint32_t type) {
  const auto value = get_attribute_template(template_bytes, type);
  if (!value || value->size() < 8) return std::nullopt;
  std::uint32_t n = 0;
  bool digits = false;
  // Stopping once n reaches 100000000 keeps the result within 32 bits: the largest value is
  // 999999999, and "1234567890" reads as 123456789. Parsing also ends at the first non-digit.
  for (std::size_t i = 8; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9' && n < 100000000; ++i) {
    n = n * 10 + ((*value)[i] - '0');
    digits = true;
  }
  return digits ? std::optional(n) : std::nullopt;
}

// The types that Qox2UnWrapKeyWithSize treats as symmetric. The set includes 19, which class_of
// does not map, so the two functions are not interchangeable.
bool symmetric(std::uint32_t key_type) {
  return key_type == 16 || key_type == 18 || key_type == 19 || key_type == 21 || key_type == 31;
}

// The checks of a carried template against the caller's key description.
bool carried_matches(ByteSpan t, const unwrap_with_size& k) {
  if (decimal_entry(t, attribute_id::CKA_KEY_TYPE) != k.key_type) return false;
  if (symmetric(k.key_type)) {
    if (!is_valid_symmetric_key_type_size(k.key_type, k.key_size) || k.modulus_bits != 0) return false;
    // Under 4242 the caller's key_size is required to be 0, so there is no size to compare with
    // the template. Otherwise the template must state exactly that size.
    return k.mechanism == 4242 || decimal_entry(t, attribute_id::CKA_VALUE_LEN) == k.key_size;
  }
  // The template must contain the modulus size; a missing entry fails even when the caller gave 0.
  if (k.key_type == 0 || k.key_type == 1) return decimal_entry(t, attribute_id::CKA_MODULUS_BITS) == k.modulus_bits;
  return k.key_type == 3 && k.modulus_bits == 0;
}

}  // namespace

std::uint32_t Qox2ImportKey4WithKeyAttributes(std::uint32_t session, const unwrap_values& values,
                                              const key_access& access, std::uint8_t token, std::uint64_t* handle,
                                              OptOut response, OptBytes key_attributes) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!values.wrapped || handle == nullptr) return ERR_INVALID_INPUT_PARAMS;
    template_fields fields;
    fields.op = template_op::kUnwrap;
    const std::uint32_t cls = values.key_type > 31 ? 0 : class_of(values.key_type);
    // A type without a class leaves key_class unset here, where QoxUnwrapCommon would refuse the
    // request.
    if (cls != 0) fields.key_class = cls;
    fields.key_type = values.key_type;
    fields.token = token;
    fields.session_handles = access.sessions;
    fields.session_count = access.session_count;
    fields.user_ids = access.users;
    fields.user_count = access.user_count;
    fields.id = access.id;
    fields.label = access.label;
    fields.vendor_number = values.vendor_number;
    fields.public_exponent = values.public_exponent;
    fields.modulus_bits = values.modulus_bits;
    fields.modulus_bits2 = values.curve;
    std::optional<std::vector<std::uint8_t>> built;
    std::uint32_t size = 0, count = 0;
    if (auto code = SetTemplate3WithKeyAttributes(fields, nullptr, key_attributes, &built, &size, &count)) return code;
    if (!built) return codes::ERR_TEMPLATE_SETUP;
    // Only the first size bytes of the buffer are the template. t is a view into built, which
    // therefore has to stay alive until the send below is done.
    const ByteSpan t = ByteSpan(*built).first(size);
    if (auto code = validateTemplateFromUser2(t, &count, template_mode::kImportOrUnwrap)) return code;
    const auto v = with_iv_length(values);
    return Qox2UnwrapWithTemplateCommon(session, v.mode, v.mechanism, v.iv, v.wrapped, t, v.wrapping_key, handle,
                                        response, nullptr);
  });
}

std::uint32_t Qox2UnWrapKeyWithSize(std::uint32_t session, OptBytes blob, std::uint64_t wrapping_key, OptBytes iv,
                                    const unwrap_with_size& k, std::uint64_t* handle, OptOut response) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (k.mechanism < 4240 || k.mechanism > 4242 || !blob || handle == nullptr) return ERR_INVALID_INPUT_PARAMS;
    // A size is mandatory for 4240 and 4241 and forbidden for 4242, so exactly one form is valid
    // per mechanism.
    if ((k.mechanism != 4242 && k.key_size == 0) || (k.mechanism == 4242 && k.key_size != 0)) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    std::vector<std::uint8_t> t;
    ByteSpan wrapped = *blob;
    if (k.carried != 0) {
      decoded_template carried;
      const std::uint32_t offset = decodeTemplate(blob, k.token, k.mechanism, &carried);
      // The carried template is not taken at its word: it must agree with the type and sizes the
      // caller expects.
      if (offset == 0 || !carried_matches(carried.bytes, k)) return ERR_INVALID_INPUT_PARAMS;
      t = std::move(carried.bytes);
      wrapped = blob->subspan(offset);
    } else {
      const bool sym = symmetric(k.key_type);
      if (!sym && k.key_type != 0 && k.key_type != 1 && k.key_type != 3) return ERR_INVALID_INPUT_PARAMS;
      // In a built template only type 0 may come with modulus_bits.
      if ((k.key_type == 1 || k.key_type == 3 || sym) && k.modulus_bits != 0) return ERR_INVALID_INPUT_PARAMS;
      if (sym) {
        if (!is_valid_symmetric_key_type_size(k.key_type, k.key_size)) return ERR_INVALID_INPUT_PARAMS;
        const std::size_t iv_length = get_key_wrap_iv_len(k.mechanism);
        // The subtraction is guarded because the sizes are unsigned. A blob no longer than the IV
        // gives 0, which the test below refuses, since key_size is at least 1 there.
        const std::size_t length = blob->size() > iv_length ? blob->size() - iv_length : 0;
        // Allows for padding in the wrapped key. With an IV length of 8 and key_size 32, a blob of
        // 40 to 47 bytes passes under 4241 and one of 40 to 48 under 4240.
        const std::size_t slack = k.mechanism == 4241 ? 7 : 8;
        if (k.mechanism != 4242 && (length < k.key_size || length > k.key_size + slack)) {
          return ERR_INVALID_INPUT_PARAMS;
        }
      }
      template_fields fields;
      fields.op = template_op::kUnwrap;
      fields.key_class = sym ? 4 : 3;
      fields.key_type = k.key_type;
      fields.token = k.token;
      fields.label = k.label;
      fields.value_length = k.key_size;
      fields.modulus_bits = k.modulus_bits;
      std::uint32_t size = 0, count = 0;
      auto built = SetTemplate3(fields, k.option, nullptr, &size, &count);
      if (!built) return ERR_INVALID_INPUT_PARAMS;
      // Copies just the used part of the buffer, so that t owns its bytes on both branches and can
      // grow below.
      t.assign(built->begin(), built->begin() + size);
    }
    std::uint32_t count = 0;
    // Both branches meet here. Unlike in QoxUnwrapCommon, the validator's own code is replaced by
    // the general parameter error.
    if (validateTemplateFromUser2(ByteSpan(t), &count, template_mode::kImportOrUnwrap) != 0) {
      return ERR_INVALID_INPUT_PARAMS;
    }
    // Added after validation, so the validator sees the template without it. A key_size of 32
    // makes a 10-byte entry: 4 bytes of type, a big-endian length of 2 and the text "32". Under
    // 4242 the text is "0".
    if (!get_attribute_template(ByteSpan(t), attribute_id::CKA_VALUE_LEN)) {
      const auto text = std::to_string(k.key_size);
      std::vector<std::uint8_t> entry(8);
      put_be32(entry, 0, attribute_id::CKA_VALUE_LEN);
      put_be32(entry, 4, static_cast<std::uint32_t>(text.size()));
      entry.insert(entry.end(), text.begin(), text.end());
      // The limit counts the new entry, so a template that passed the check can still fail here.
      if (t.size() + entry.size() > 4096) return ERR_INVALID_INPUT_PARAMS;
      t.insert(t.end(), entry.begin(), entry.end());
    }
    // At most 8 IV bytes are sent whatever the mechanism, in place of the per-mechanism cut used
    // elsewhere. An absent IV stays absent.
    return Qox2UnwrapWithTemplateCommon(session, 1, k.mechanism,
                                        iv ? OptBytes(iv->first(std::min<std::size_t>(8, iv->size()))) : iv, wrapped,
                                        ByteSpan(t), wrapping_key, handle, response, nullptr);
  });
}

}  // namespace quillon::request_lib
