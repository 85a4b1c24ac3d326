/*
 * Brings existing keys into the HSM and reads the replies. A secret or private key takes two round
 * trips: the plaintext is padded and sent to be encrypted under the import key, then the encrypted
 * bytes go back with a template in an import request. Both requests must name the same import key
 * handle, IV and mechanism from key_import, or the second could not undo the first. A public key
 * takes one request with its data as given. The reply parsers are templates over the error type,
 * so that each operation reports the same failures in its own cases.
 */
#include "wire/key_mgmt/key_import.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/key_generation.hpp"
#include "wire/encoders/key_wrap.hpp"
#include "wire/key_mgmt/aes_key_unwrap.hpp"
#include "wire/key_mgmt/attribute_codec.hpp"
#include "wire/key_mgmt/encoder_errors.hpp"
#include "wire/key_mgmt/key_generation.hpp"
#include "wire/key_mgmt/key_template.hpp"
#include "wire/response_header.hpp"

#include <algorithm>
#include <limits>

namespace quillon::wire {
namespace {

using K = core::AttributeKind;

// The wrap buffer request carries a 48-byte parameter block and the data,
// and announces two outputs: 40 + 4 x 6 + 48 bytes around the data.
constexpr std::size_t kWrapBodyOverhead = 112;
// The handle is read from offset 16 and is 8 bytes long, which gives 24.
constexpr std::size_t kImportReplySize = 24;

// The limit itself passes: 4294967295 fits and 4294967296 does not.
bool key_import_fits_u32(std::uint64_t n) {
  return n <= std::numeric_limits<std::uint32_t>::max();
}

// Returns a copy of the type, not a reference, so callers may move the attribute list afterwards.
// With several key types in the list the first one wins; with none the result is empty.
std::optional<core::KeyType> first_key_type(const std::vector<core::Attribute>& attributes) {
  for (const auto& attribute : attributes) {
    if (auto type = attribute.get<K::KeyType>()) return *type;
  }
  return std::nullopt;
}

// The data of an encrypt reply: the sub-header's fourth field says how many
// bytes follow it.
template <class E>
std::expected<std::span<const std::uint8_t>, E> encrypted_data(const VerifiableHsmResponse& response,
                                                               std::span<const std::uint8_t> payload) {
  // The reply's own header is verified before any payload byte is read, so a reply that fails
  // there is reported as FirmwareError whatever its payload holds.
  if (auto status = response.verify_header(); !status)
    return std::unexpected(E(typename E::FirmwareError{status.error()}));
  if (payload.size() < ResponseHeader::kSize) {
    return std::unexpected(E(typename E::PayloadMissingResponseHeader{payload.size()}));
  }
  support::ByteReader reader(payload);
  auto header = ResponseHeader::read(reader);
  if (!header) return std::unexpected(E(typename E::ResponseProcessingFailed{core::box_error(header.error())}));
  log::trace(key_data_encryption::kLogTarget, "Successfully processed response of key_data encryption.");
  // The response code is judged before the length field, so a refusal by the HSM is reported as
  // such even if no data follows the sub-header.
  if (auto code = from_u32_to_firmware_error(header->ulResponseCode); !code) {
    return std::unexpected(E(typename E::FirmwareError{code.error()}));
  }
  // Held in 64 bits, so adding the sub-header size below cannot wrap at 32 bits and let a huge
  // announced length pass the check.
  const std::uint64_t length = header->ulBufferSize;
  log::trace(key_data_encryption::kLogTarget, "Encrypted key_data response length is {}", length);
  // A payload may be longer than announced: the bytes past the announced length are left out of
  // the result. A shorter one fails, and the error gives both the actual and the needed size.
  if (payload.size() < length + ResponseHeader::kSize) {
    return std::unexpected(
        E(typename E::PayloadMissingResponsePayload{payload.size(), length + ResponseHeader::kSize}));
  }
  // The span points into the response's payload, so the callers copy the data while they still
  // hold the response.
  return payload.subspan(ResponseHeader::kSize, length);
}

// The exactly 24-byte reply naming the imported key.
template <class E>
std::expected<std::uint64_t, E> imported_handle(const HsmResponse& response, std::string_view processed) {
  if (auto status = response.verify_header(); !status)
    return std::unexpected(E(typename E::FirmwareError{status.error()}));
  const auto payload = response.payload();
  // The two size checks give different errors: 23 bytes is reported as a missing response header,
  // 25 bytes as a failed conversion. Both come before the reads at fixed offsets below, which need
  // all 24 bytes.
  if (payload.size() < kImportReplySize) {
    return std::unexpected(E(typename E::PayloadMissingResponseHeader{payload.size()}));
  }
  if (payload.size() != kImportReplySize) {
    const support::ConversionError error(
        support::ConversionError::InvalidLengthOfSlice{kImportReplySize, payload.size()});
    return std::unexpected(E(typename E::ResponseProcessingFailed{core::box_error(error)}));
  }
  // Marks a reply of the right size; the response code is read just after it.
  log::trace(import_encrypted_key::kLogTarget, "{}", processed);
  if (auto code = from_u32_to_firmware_error(get_be32(payload, 0)); !code) {
    return std::unexpected(E(typename E::FirmwareError{code.error()}));
  }
  // The handle is big-endian in bytes 16 to 23, the last 8 of the reply.
  return get_be64(payload, 16);
}

// A template failure of the general or EC conversion in an import error.
template <class E>
E import_error_from_template_error(const templates::AttributesToBufferError& error) {
  // Passes on the inner cause alone and keeps unsupported attributes in their own case, unlike the
  // key pair mapping, which boxes the whole error and reports both as InvalidAttribute.
  if (auto invalid = error.get_if<templates::AttributesToBufferError::InvalidAttribute>()) {
    return E(typename E::InvalidAttribute{invalid->attribute, invalid->error});
  }
  if (auto unsupported = error.get_if<templates::AttributesToBufferError::UnsupportedAttribute>()) {
    return E(typename E::UnsupportedAttribute{unsupported->attribute});
  }
  return E(typename E::Internal{core::box_error(error)});
}

// Adds the sub-template entries behind what is already in the buffer. On failure the buffer is
// left as it was, since nothing is inserted until the conversion has succeeded.
template <class E>
std::expected<void, E> append_sub_templates(attribute::Bytes& out, SubTemplates sub_templates) {
  auto subs = templates::get_sub_template_buffer_from_hashmap(std::move(sub_templates));
  if (!subs) return std::unexpected(E(typename E::InvalidSubTemplate{subs.error().kind(), subs.error().inner_error()}));
  out.insert(out.end(), subs->begin(), subs->end());
  return {};
}

}  // namespace

namespace key_data_encryption {

std::expected<SecretHsmRequest, EncryptPlaintextKeyForImportRequestError>
EncryptPlaintextKeyForImportRequest::create_request(std::uint32_t session_handle, support::SecretVec plaintext_key) {
  using E = EncryptPlaintextKeyForImportRequestError;
  // Takes over the plaintext and keeps the padded copy in secret memory. It must outlive the
  // encoder call below, which reads it through a borrowed view.
  const support::SecretVec padded = pkcs5_padding::add_pkcs5_padding_to_secret(std::move(plaintext_key));
  const std::uint64_t n = padded.size();
  if (!key_import_fits_u32(n)) return std::unexpected(E(E::DataBufferTooLarge{n}));
  // The encrypted output is 8 bytes longer than the padded input, so it needs its own check. A
  // padded length of 4294967288 fits 32 bits, but its output length of 4294967296 does not. The
  // sum is made in 64 bits and cannot wrap here.
  if (!key_import_fits_u32(n + 8)) return std::unexpected(E(E::CiphertextLengthConversion{n + 8}));
  const std::uint64_t output_length = n + 8;
  // The size passed is the padded key plus the fixed part of the body: for 40 padded bytes, 40 +
  // 112 = 152. If the encoder's body layout changes, kWrapBodyOverhead has to change with it.
  auto request = SecretHsmRequest::from_qox2_fn(n + kWrapBodyOverhead, [&](encoded_request* record) {
    // Unlike the import requests, this one announces a reply buffer and its length, because the
    // reply carries the encrypted key and not just a handle.
    return Qox2AesWrapUnwrapBufferCommon(session_handle, key_import::kImportKeyHandle, padded.inner_secret(),
                                         key_import::kImportIv, ReplyBuffer::Given, &output_length, 1,
                                         key_import::kImportMechanism, record);
  });
  if (!request)
    return std::unexpected(key_mgmt::logged_encoder_error<E, typename E::Internal>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<std::vector<std::uint8_t>, ProcessEncryptPlaintextKeyResponseError>
EncryptPlaintextKeyForImportRequest::process_response(HsmResponse response) {
  auto data = encrypted_data<ProcessEncryptPlaintextKeyResponseError>(response, response.payload());
  if (!data) return std::unexpected(data.error());
  // Copies the data out, because the span refers to the response, which is destroyed when this
  // function returns.
  return std::vector<std::uint8_t>(data->begin(), data->end());
}

// Parses the reply exactly as process_response does, but both the response and the result are
// secret types, for callers that want the encrypted key kept in secret memory too.
std::expected<support::SecretVec, ProcessEncryptPlaintextKeyResponseError>
EncryptPlaintextKeyForImportRequest::process_secret_response(SecretHsmResponse response) {
  auto data = encrypted_data<ProcessEncryptPlaintextKeyResponseError>(response, response.payload());
  if (!data) return std::unexpected(data.error());
  // The capacity is reserved for the full length first, so the append below need not grow the
  // buffer.
  auto out = support::SecretVec::with_capacity(data->size());
  out.extend_from_slice(*data);
  return out;
}

}  // namespace key_data_encryption

namespace import_encrypted_key {

std::expected<HsmRequest, ImportEncryptedKeyRequestError> create_import_encrypted_key_request(
    std::uint32_t session_handle, std::vector<std::uint8_t> encrypted_key, std::vector<core::Attribute> attributes,
    SubTemplates sub_templates, std::uint32_t import_format) {
  using E = ImportEncryptedKeyRequestError;
  // Only the presence of a key type matters here: the value picks no branch, and the type travels
  // to the HSM as an ordinary template entry.
  if (!first_key_type(attributes)) {
    log::error(kLogTarget, "Key type not specified for import key operation.");
    return std::unexpected(E(E::KeyTypeNotSpecified{}));
  }
  attribute::Bytes template_bytes;
  // Entries are written in the order of the caller's list, and the first attribute that fails ends
  // the build. Converting one at a time lets the error name that attribute.
  for (const auto& attribute : attributes) {
    std::expected<attribute::Bytes, attribute::AttributeRequestError> entry;
    if (auto exponent = attribute.get<K::PublicExponent>()) {
      // Imported keys carry the public exponent as a 4-byte big-endian number.
      auto number = exponent->to_u32();
      // An exponent that does not fit 32 bits is refused as an invalid attribute. One that fits is
      // padded to four bytes: 65537 becomes 00 01 00 01.
      if (!number) return std::unexpected(E(E::InvalidAttribute{attribute, core::box_error(number.error())}));
      std::array<std::uint8_t, 4> value{};
      put_be32(value, 0, *number);
      entry = attribute::create_qv1_attribute_in_bytes(*attribute::type_code(K::PublicExponent), value);
    } else {
      entry = attribute::get_attribute_buffer(attribute);
    }
    // Unsupported and invalid attributes are blamed on the caller's attribute by name. Every other
    // conversion failure is boxed as Internal.
    if (!entry) {
      using R = attribute::AttributeRequestError;
      if (entry.error().is<R::UnsupportedAttribute>()) return std::unexpected(E(E::UnsupportedAttribute{attribute}));
      if (entry.error().is<R::InvalidAttributeValue>()) {
        return std::unexpected(E(E::InvalidAttribute{attribute, core::box_error(entry.error())}));
      }
      return std::unexpected(E(E::Internal{core::box_error(entry.error())}));
    }
    template_bytes.insert(template_bytes.end(), entry->begin(), entry->end());
  }
  if (auto subs = append_sub_templates<E>(template_bytes, std::move(sub_templates)); !subs) {
    return std::unexpected(subs.error());
  }
  // The access entry is added last, after the sub-templates, on every import through this
  // function. No caller input goes into it, so a failure here is Internal and not an attribute
  // error.
  auto access = attribute::get_access_attribute_with_value_set(1);
  if (!access) return std::unexpected(E(E::Internal{core::box_error(access.error())}));
  template_bytes.insert(template_bytes.end(), access->begin(), access->end());
  log::trace(kLogTarget, "Successfully converted attributes to key-template buffer.");
  // Checked separately so the error tells which input is too long: DataBufferTooLarge is the
  // encrypted key, TypeConversionTou32 the finished template with its sub-templates and access
  // entry.
  if (!key_import_fits_u32(encrypted_key.size())) return std::unexpected(E(E::DataBufferTooLarge{}));
  if (!key_import_fits_u32(template_bytes.size()))
    return std::unexpected(E(E::TypeConversionTou32{template_bytes.size()}));

  // This encoder takes the IV as bytes, while the encrypt request passes the same constant as a
  // number. It is written big-endian, most significant byte first.
  std::array<std::uint8_t, 8> iv{};
  put_be64(iv, 0, key_import::kImportIv);
  // Passed to the encoder as an input and never changed here. The handle of the imported key comes
  // from the reply, through process_response.
  const std::uint64_t new_handle = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ImportKeyPkcs(session_handle, import_format, ByteSpan(encrypted_key), ByteSpan(iv),
                             key_import::kImportMechanism, ByteSpan(template_bytes), key_import::kImportKeyHandle,
                             &new_handle, ReplyBuffer::Absent, nullptr, record);
  });
  if (!request)
    return std::unexpected(key_mgmt::logged_encoder_error<E, typename E::Internal>(kLogTarget, request.error()));
  return std::move(*request);
}

// Symmetric keys, EC private keys and RSA keys with CRT components all use import format 0, so
// these three functions build the same request from the same arguments. They stay separate so that
// the caller states the kind of key.
std::expected<HsmRequest, ImportEncryptedKeyRequestError> ImportEncryptedKey::create_request_for_symmetric_keys(
    std::uint32_t session_handle, std::vector<std::uint8_t> encrypted_key, std::vector<core::Attribute> attributes,
    SubTemplates sub_templates) {
  return create_import_encrypted_key_request(session_handle, std::move(encrypted_key), std::move(attributes),
                                             std::move(sub_templates), 0);
}
std::expected<HsmRequest, ImportEncryptedKeyRequestError> ImportEncryptedKey::create_request_for_ec_private_keys(
    std::uint32_t session_handle, std::vector<std::uint8_t> encrypted_key, std::vector<core::Attribute> attributes,
    SubTemplates sub_templates) {
  return create_import_encrypted_key_request(session_handle, std::move(encrypted_key), std::move(attributes),
                                             std::move(sub_templates), 0);
}
std::expected<HsmRequest, ImportEncryptedKeyRequestError>
ImportEncryptedKey::create_request_for_rsa_private_key_with_crt_components(std::uint32_t session_handle,
                                                                           std::vector<std::uint8_t> encrypted_key,
                                                                           std::vector<core::Attribute> attributes,
                                                                           SubTemplates sub_templates) {
  return create_import_encrypted_key_request(session_handle, std::move(encrypted_key), std::move(attributes),
                                             std::move(sub_templates), 0);
}
std::expected<HsmRequest, ImportEncryptedKeyRequestError>
ImportEncryptedKey::create_request_for_rsa_private_key_with_no_crt_components(std::uint32_t session_handle,
                                                                              std::vector<std::uint8_t> encrypted_key,
                                                                              std::vector<core::Attribute> attributes,
                                                                              SubTemplates sub_templates) {
  // The one import that passes format 2. The rest of the request is built as for the other kinds,
  // so this number alone tells the HSM that the RSA key comes without CRT components.
  return create_import_encrypted_key_request(session_handle, std::move(encrypted_key), std::move(attributes),
                                             std::move(sub_templates), 2);
}

std::expected<std::uint64_t, ImportEncryptedKeyResponseError> ImportEncryptedKey::process_response(
    HsmResponse response) {
  return imported_handle<ImportEncryptedKeyResponseError>(response,
                                                          "Successfully processed response of import operation.");
}

}  // namespace import_encrypted_key

namespace import_public_key {

// Sends the key data as it is given: this request names no import key, IV or mechanism, and this
// function appends no access entry of its own to the template.
std::expected<HsmRequest, ImportPublicKeyRequestError> ImportPublicKey::create_request(
    std::uint32_t session_handle, std::vector<std::uint8_t> key_data, std::vector<core::Attribute> attributes,
    SubTemplates sub_templates) {
  using E = ImportPublicKeyRequestError;
  // Read before the switch moves the attributes away. If the list holds RSA and then EC, RSA
  // decides which conversion is used.
  const auto key_type = first_key_type(attributes);
  if (!key_type) {
    log::error(kLogTarget, "Key type not specified for import key operation.");
    return std::unexpected(E(E::KeyTypeNotSpecified{}));
  }
  std::expected<attribute::Bytes, templates::AttributesToBufferError> template_bytes;
  switch (*key_type) {
    case core::KeyType::Ec:
      // An imported public key is given no share users, so the template builders get an empty
      // optional in their place.
      template_bytes = common::get_template_buffer_for_ec_key(std::move(attributes), std::nullopt);
      break;
    case core::KeyType::Rsa:
      template_bytes = templates::get_template_buffer(std::move(attributes), std::nullopt);
      break;
    // Only EC and RSA have a public half to import. The error carries the vendor number of the
    // refused type, not the KeyType value.
    default: return std::unexpected(E(E::InvalidKeyType{vendor_key_type(*key_type)}));
  }
  if (!template_bytes) return std::unexpected(import_error_from_template_error<E>(template_bytes.error()));
  if (auto subs = append_sub_templates<E>(*template_bytes, std::move(sub_templates)); !subs) {
    return std::unexpected(subs.error());
  }
  log::trace(kLogTarget, "Successfully converted attributes to key-template buffer.");
  if (!key_import_fits_u32(key_data.size())) return std::unexpected(E(E::DataBufferTooLarge{}));
  if (!key_import_fits_u32(template_bytes->size()))
    return std::unexpected(E(E::TypeConversionTou32{template_bytes->size()}));
  // The zero handle is again only an input to the encoder; the new key's handle is read from the
  // reply.
  const std::uint64_t new_handle = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2CreatePublicKeyPkcs(session_handle, ByteSpan(key_data), ByteSpan(*template_bytes), &new_handle,
                                   ReplyBuffer::Absent, nullptr, record);
  });
  if (!request)
    return std::unexpected(key_mgmt::logged_encoder_error<E, typename E::Internal>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<std::uint64_t, ImportPublicKeyResponseError> ImportPublicKey::process_response(HsmResponse response) {
  // The reply has the same 24-byte layout as that of an encrypted import, so the same parser
  // serves both. Only the error type and the trace text differ.
  return imported_handle<ImportPublicKeyResponseError>(
      response, "Successfully processed response of public key import operation.");
}

}  // namespace import_public_key
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/key_import.gen.inc"
