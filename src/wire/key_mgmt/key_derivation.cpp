/*
 * Builds the requests and reads the replies for SP800-108 key derivation, ECDH with a key
 * derivation function, and EC point multiplication. The two derivations run the same course: fill
 * an argument record, turn the attributes into template bytes, check that the sizes fit in 32
 * bits, then call the encoder. Each failing step becomes its own error case, and a successful
 * reply yields one 64-bit handle. Point multiplication uses no template, and its reply is split
 * into two coordinates kept in secret buffers. Records, templates and byte spans are lent to the
 * encoder, so they have to live until from_qox2_fn returns.
 */
#include "wire/key_mgmt/key_derivation.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoders/asymmetric.hpp"
#include "wire/key_mgmt/key_template.hpp"
#include "wire/key_mgmt/reply_checks.hpp"

#include <limits>

namespace quillon::wire {
namespace {

// Whether an attribute failed because no template entry exists for its kind.
bool has_no_entry(const templates::AttributesToBufferError::InvalidAttribute& invalid) {
  // The inner error is type-erased, so it is cast back first. Any other error type gives a null
  // pointer and counts as a real invalid attribute.
  auto request = core::error_as<attribute::AttributeRequestError>(invalid.inner());
  return request != nullptr && request->is<attribute::AttributeRequestError::UnsupportedAttribute>();
}

// A template failure as a derive request error. `unsupported_by_kind`: an
// attribute without an entry is reported as unsupported, not invalid.
template <class E>
E from_template_error(const templates::TemplateCreationError& error, bool unsupported_by_kind) {
  // The layers are peeled from the outside in, and the first match wins. What matches no specific
  // case ends as Internal, so no template failure is lost.
  if (auto to_buffer = error.get_if<templates::TemplateCreationError::AttributesToBuffer>()) {
    if (auto invalid = to_buffer->error.get_if<templates::AttributesToBufferError::InvalidAttribute>()) {
      // The SP800-108 builder passes true and the ECDH builder false. The same attribute without
      // an entry is thus UnsupportedAttribute for the first and InvalidAttribute, with its cause,
      // for the second.
      if (unsupported_by_kind && has_no_entry(*invalid)) return E(typename E::UnsupportedAttribute{invalid->attribute});
      return E(typename E::InvalidAttribute{invalid->attribute, invalid->error});
    }
    // Here the template code itself calls the attribute unsupported, so the flag does not matter.
    if (auto unsupported = to_buffer->error.get_if<templates::AttributesToBufferError::UnsupportedAttribute>()) {
      return E(typename E::UnsupportedAttribute{unsupported->attribute});
    }
    // Boxes the inner buffer error rather than the wrapper around it, which puts the cause one
    // layer closer to the reader.
    return E(typename E::Internal{core::box_error(to_buffer->error)});
  }
  // Keeps both the kind of the sub-template error and its inner cause, so a failure in a nested
  // template can be told from one in the main attribute list.
  if (auto sub = error.get_if<templates::TemplateCreationError::SubTemplateToBuffer>()) {
    return E(typename E::InvalidSubTemplate{sub->error.kind(), sub->error.inner_error()});
  }
  return E(typename E::Internal{core::box_error(error)});
}

}  // namespace

namespace sp800_108_key_derivation {
namespace {

// The handle reader is shared with the ECDH derivation; these texts are what makes a log line or
// error traceable to this operation.
const key_mgmt::FixedReplyTexts kTexts{
    kLogTarget, "Failed to process response of SP800-108 key derivation. Response: {}. Error: {}",
    "HSM failed to handle SP800-108 key derivation: {}."};

// Both input forms end in the same derive_key_args record, so the code after this call does not
// need to know which one was used.
std::expected<derive_key_args, ArgsError> derive_arguments(std::uint32_t session_handle, std::uint64_t base_key_handle,
                                                           std::uint8_t prf, const core::Sp800_108DataType& data) {
  if (auto fixed = std::get_if<core::Sp800_108DataType::FixedInputData>(&data.value)) {
    auto args = DeriveSymKeyArgsWithSp800_108FixedInputData::new_from_sp800_108_key_derivation(
        session_handle, base_key_handle, prf, *fixed);
    if (!args) return std::unexpected(args.error());
    return args->args;
  }
  // Whatever is not FixedInputData is taken to be LabelAndContext. If the variant gained a third
  // alternative, std::get would throw std::bad_variant_access here, so it needs a branch of its
  // own above.
  auto args = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(
      session_handle, base_key_handle, prf, std::get<core::Sp800_108DataType::LabelAndContext>(data.value));
  if (!args) return std::unexpected(args.error());
  return args->args;
}

}  // namespace

std::expected<HsmRequest, CreateQv1Sp800_108KeyDerivationRequestError> Qv1Sp800_108KeyDerivation::create_request(
    std::uint32_t session_handle, std::uint64_t base_key_handle, std::uint8_t prf, core::Sp800_108DataType data,
    std::vector<core::Attribute> attributes, SubTemplates sub_templates) {
  using E = CreateQv1Sp800_108KeyDerivationRequestError;
  // The argument record borrows the label, context and fixed input of `data`.
  auto args = derive_arguments(session_handle, base_key_handle, prf, data);
  // The arguments are checked before the template is built, so when both are bad the caller sees
  // the argument error.
  if (!args) return std::unexpected(E(E::DeriveSymKeyArgsCreation{args.error()}));
  auto built = templates::from_attributes_to_template(std::move(attributes), std::move(sub_templates), std::nullopt);
  if (!built) return std::unexpected(from_template_error<E>(built.error(), true));
  // The encoder takes a 32-bit count, and the cast below would silently turn 4294967296 into 0.
  // The count and the byte size are therefore both checked before the call.
  if (!fits_u32(built->attribute_count)) return std::unexpected(E(E::TypeConversionToU32{built->attribute_count}));
  if (!fits_u32(built->bytes.size())) return std::unexpected(E(E::TypeConversionToU32{built->bytes.size()}));
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2DeriveKeyHmacKdfpkcs(&*args, ByteSpan(built->bytes), static_cast<std::uint32_t>(built->attribute_count),
                                    record);
  });
  if (!request) {
    if (auto rc = request.error().get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
      // The encoder's code for invalid arguments is reported as a problem with the SP800-108 data;
      // other codes are passed on unchanged. The ECDH builder makes no such distinction.
      if (rc->code == kInvalidArgumentsCode) return std::unexpected(E(E::InvalidSp800_108Data{rc->code}));
      return std::unexpected(E(E::FfiUnhandledRc{rc->code}));
    }
    return std::unexpected(E(E::Internal{core::box_error(request.error())}));
  }
  return std::move(*request);
}

std::expected<std::uint64_t, FirmwareError> Qv1Sp800_108KeyDerivation::process_response(HsmResponse response) {
  return key_mgmt::read_handle_reply(response, kTexts);
}

}  // namespace sp800_108_key_derivation

namespace ecdh_with_key_derivation {
namespace {
const key_mgmt::FixedReplyTexts kTexts{kLogTarget,
                                       "Failed to process response of key derivation. Response: {}. Error: {}",
                                       "HSM failed to handle key derivation: {}."};
}  // namespace

std::expected<HsmRequest, CreateEcdhWithKdfRequestError> create_ecdh_with_key_derivation_request(
    std::uint32_t session_handle, std::uint64_t base_key_handle, std::uint8_t /*kdf*/, std::uint8_t digest,
    std::vector<core::Attribute> attributes, SubTemplates sub_templates, std::span<const std::uint8_t> public_key,
    std::optional<std::span<const std::uint8_t>> shared_data) {
  using E = CreateEcdhWithKdfRequestError;
  // Empty shared data is treated like absent data, so the argument builder sees either at least
  // one byte or nothing.
  const OptBytes shared = shared_data && !shared_data->empty() ? OptBytes(*shared_data) : std::nullopt;
  auto args = DeriveSymKeyArgsWithEcdhKdf::new_from_ecdh_with_kdf_derivation(session_handle, base_key_handle, digest,
                                                                             public_key, shared);
  if (!args) return std::unexpected(E(E::DeriveSymKeyArgsCreation{args.error()}));
  auto built = templates::from_attributes_to_template(std::move(attributes), std::move(sub_templates), std::nullopt);
  // With false, an attribute without a template entry is reported as InvalidAttribute together
  // with its cause.
  if (!built) return std::unexpected(from_template_error<E>(built.error(), false));
  if (!fits_u32(built->attribute_count)) return std::unexpected(E(E::TypeConversionToU32{built->attribute_count}));
  if (!fits_u32(built->bytes.size())) return std::unexpected(E(E::TypeConversionToU32{built->bytes.size()}));
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // The encoder gets the address of the record inside `args`, so `args` has to stay in place
    // until the call is done.
    return Qox2DeriveKeyWithTemplate(&args->args, ByteSpan(built->bytes),
                                     static_cast<std::uint32_t>(built->attribute_count), record);
  });
  if (!request) {
    if (auto rc = request.error().get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
      return std::unexpected(E(E::FfiUnhandledRc{rc->code}));
    }
    return std::unexpected(E(E::Internal{core::box_error(request.error())}));
  }
  return std::move(*request);
}

std::expected<std::uint64_t, FirmwareError> process_ecdh_with_kdf_response(HsmResponse response) {
  return key_mgmt::read_handle_reply(response, kTexts);
}

}  // namespace ecdh_with_key_derivation

namespace ec_point_mult {

// These are the numbers the encoder expects, not the enumerator values of CurveId, so a cast
// cannot replace the table: Secp256k1, for one, is 34 and does not continue the run from 0 to 4.
// Without a default label, compilers that check switches can point out a curve that was added but
// not mapped.
std::uint32_t vendor_curve_id(support::CurveId curve) {
  switch (curve) {
    case support::CurveId::Prime192v1: return 0;
    case support::CurveId::Secp224r1: return 1;
    case support::CurveId::Prime256v1: return 2;
    case support::CurveId::Secp384r1: return 3;
    case support::CurveId::Secp521r1: return 4;
    case support::CurveId::Secp256k1: return 34;
  }
  // Reached only for a value outside the cases above. It differs from all the ids in the table and
  // goes to the encoder as it is.
  return 0xFFFFFFFF;
}

std::expected<HsmRequest, CreateEcPointMultiplicationRequestError> create_ec_point_multiplication_request(
    std::uint32_t session_handle, std::uint64_t key_handle, support::CurveId curve, std::vector<std::uint8_t> prime,
    EcPoint point) {
  using E = CreateEcPointMultiplicationRequestError;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // The prime and both coordinates are passed as views of this function's own by-value
    // parameters, which outlive the call.
    return Qox2PointMulWithScalarOnHSM(session_handle, 0, vendor_curve_id(curve), ByteSpan(prime), key_handle,
                                       ByteSpan(point.x), ByteSpan(point.y), ReplyBuffer::Given, ReplyBuffer::Given,
                                       nullptr, record);
  });
  if (!request) {
    if (auto rc = request.error().get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
      log::error(kLogTarget, "HsmRequestFfiError: {}", request.error().debug_string());
      return std::unexpected(E(E::FfiUnhandledRc{rc->code}));
    }
    // The request error is stored as it is, without the boxing used by the two derivation
    // builders, and unlike a return code it is not logged here.
    return std::unexpected(E(E::Internal{request.error()}));
  }
  return std::move(*request);
}

std::expected<core::EcPoint, ProcessEcPointMultiplicationResponseError> process_ec_point_multiplication_response(
    const SecretHsmResponse& response) {
  using E = ProcessEcPointMultiplicationResponseError;
  // This check comes first because the payload has no response code of its own that is read here;
  // what follows is taken to be coordinates.
  if (auto status = response.verify_header(); !status) return std::unexpected(E(E::Firmware{status.error()}));
  const auto payload = response.payload();
  log::trace(kLogTarget, "Successfully verified Point Multiplication response packet. Payload length: {}",
             payload.size());
  // The reply has no length fields, so x and y are told apart by halving: 64 bytes give two
  // coordinates of 32, and 65 are refused. An empty payload passes and gives two empty
  // coordinates. The curve is not known here, so the length is not compared with it.
  if (payload.size() % 2 != 0) {
    return std::unexpected(E(E::PayloadProcessing{"Expected payload length to be divisible by 2."}));
  }
  const std::size_t half = payload.size() / 2;
  // Each buffer is reserved at its final size, so the append below does not have to grow it and
  // move secret bytes to new storage. The point holds copies and does not depend on `response`
  // afterwards.
  core::EcPoint point{support::SecretVec::with_capacity(half), support::SecretVec::with_capacity(half)};
  point.x.extend_from_slice(payload.first(half));
  point.y.extend_from_slice(payload.subspan(half));
  return point;
}

}  // namespace ec_point_mult
}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/key_mgmt/key_derivation.gen.inc"
