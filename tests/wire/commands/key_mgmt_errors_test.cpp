// Texts and answers of the key-command errors that no builder or parser
// above reaches: the wrapping cases show their inner error in a sentence of
// their own and answer as the table of their command says.
#include "wire/encoders/key_object.hpp"
#include "wire/key_mgmt/attribute_commands.hpp"
#include "wire/key_mgmt/key_derivation.hpp"
#include "wire/key_mgmt/key_import.hpp"
#include "wire/key_mgmt/key_info.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"
#include "wire/key_mgmt/private_key_export.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quillon::wire {
namespace {

// One expected result: an error with its text and its two answers. The error is held through the
// common base, so errors of unrelated commands fit in one table and the checks go through the
// virtual interface that callers use.
struct KeyMgmtErrorsRow {
  // Shared ownership keeps the rows copyable. The vector below is filled from an initializer list,
  // whose elements can only be copied, so a unique_ptr would not compile here.
  std::shared_ptr<const core::QuillonInnerError> error;
  std::string text;
  // Expected error_cause(). It is separate from the retry answer: several rows have a cause of
  // true and a retry of false.
  bool cause;
  bool retry;
};

// Moves a concrete error into a shared_ptr of its own type and returns it as a pointer to the
// const base. E is deduced from the argument, so a row names its error type only once.
template <class E>
std::shared_ptr<const core::QuillonInnerError> key_mgmt_errors_make(E error) {
  return std::make_shared<E>(std::move(error));
}

// Inner error for the wrapping rows. Its text already ends with a full stop, so a wrapper that
// adds its own shows two, as in "failed..".
const HsmRequestFfiError kKeyMgmtErrorsMalloc{HsmRequestFfiError::CApiMallocFailed{}};
// The 5 would fit a u32 without trouble. The error is built directly and no conversion runs, so
// the number only has to turn up again in the text.
const attribute::AttributeRequestError kTooLong{attribute::AttributeRequestError::TypeConversionTou32{5}};

TEST(KeyCommandErrors, TextsAndAnswers) {
  using import_encrypted_key::ImportEncryptedKeyRequestError;
  using import_public_key::ImportPublicKeyRequestError;
  // The retry answer depends on the wrapper and on its case, not just on the inner error. kTooLong
  // gives false inside ImportEncryptedKeyRequestError but true inside the key encryption and
  // SP800-108 errors, while the FfiUnhandledRc case of that same SP800-108 type gives false.
  // Return codes print as eight hex digits without a prefix, so 0x4000021C becomes 4000021C, but
  // lengths print in decimal. 5000000000 and 4294967296 both lie above the u32 maximum of
  // 4294967295. The last row shows a wrapper that adds no words and passes on the inner text
  // alone.
  const std::vector<KeyMgmtErrorsRow> rows{
      {key_mgmt_errors_make(
           ImportEncryptedKeyRequestError(ImportEncryptedKeyRequestError::Internal{core::box_error(kTooLong)})),
       "Key import request creation failed with UX000: Failed to convert 5 to u32.", true, false},
      {key_mgmt_errors_make(
           ImportPublicKeyRequestError(ImportPublicKeyRequestError::Internal{core::box_error(kKeyMgmtErrorsMalloc)})),
       "Public key import request creation failed with C library malloc failed..", true, true},
      {key_mgmt_errors_make(ImportPublicKeyRequestError(ImportPublicKeyRequestError::FfiUnhandledRc{0x4000021C})),
       "Unhandled return code received from qv1_api. Code: 4000021C.", true, false},
      {key_mgmt_errors_make(ImportEncryptedKeyRequestError(ImportEncryptedKeyRequestError::DataBufferTooLarge{})),
       "Data buffer too large for key import request.", false, false},
      {key_mgmt_errors_make(key_data_encryption::EncryptPlaintextKeyForImportRequestError(
           key_data_encryption::EncryptPlaintextKeyForImportRequestError::Internal{core::box_error(kTooLong)})),
       "Key encrypt request creation failed with UX000: Failed to convert 5 to u32.", true, true},
      {key_mgmt_errors_make(server_key_cache::ServerKeyCacheRequestError(
           server_key_cache::ServerKeyCacheRequestErrorKind::TypeConversionError)),
       "Type conversion failed during request generation.", true, false},
      {key_mgmt_errors_make(ec_point_mult::CreateEcPointMultiplicationRequestError(
           ec_point_mult::CreateEcPointMultiplicationRequestError::Internal{kKeyMgmtErrorsMalloc})),
       "Ec point multiplication request creation failed with C library malloc failed..", true, true},
      {key_mgmt_errors_make(sp800_108_key_derivation::CreateQv1Sp800_108KeyDerivationRequestError(
           sp800_108_key_derivation::CreateQv1Sp800_108KeyDerivationRequestError::Internal{core::box_error(kTooLong)})),
       "SP800-108 key derivation request creation failed with UX000: Failed to convert 5 to u32.", true, true},
      {key_mgmt_errors_make(sp800_108_key_derivation::CreateQv1Sp800_108KeyDerivationRequestError(
           sp800_108_key_derivation::CreateQv1Sp800_108KeyDerivationRequestError::FfiUnhandledRc{0x40000101})),
       "Unhandled return code received when creating SP800-108 key derivation request. Error: 40000101.", true, false},
      {key_mgmt_errors_make(export_public_key::ExportPublicKeyRequestError(
           export_public_key::ExportPublicKeyRequestError::InvalidBufferLength{"bad length"})),
       "bad length", false, false},
      {key_mgmt_errors_make(unwrap::CreateUnwrapKeyRequestError(
           unwrap::CreateUnwrapKeyRequestError::WrappedKeyLengthTooLarge{5000000000})),
       "Wrapped key length 5000000000 cannot be converted to U32", false, false},
      {key_mgmt_errors_make(unwrap::CreateUnwrapKeyRequestError(
           unwrap::CreateUnwrapKeyRequestError::Internal{core::box_error(kKeyMgmtErrorsMalloc)})),
       "Failed to create UnwrapKey request. Error: C library malloc failed.", true, true},
      {key_mgmt_errors_make(aes_gcm_wrap_unwrap::AesGcmWrapRequestError(
           aes_gcm_wrap_unwrap::AesGcmWrapRequestError::TypeConversion{"Failed to convert AAD length 9 into u32"})),
       "Failed to convert AAD length 9 into u32", false, false},
      {key_mgmt_errors_make(private_key_export::UnwrapPrivateKeyForExportRequestError(
           private_key_export::UnwrapPrivateKeyForExportRequestError::DataBufferLen{5000000000})),
       "Data buffer size invalid, 5000000000 could not be converted.", false, false},
      {key_mgmt_errors_make(private_key_export::UnwrapPrivateKeyForExportResponseError(
           private_key_export::UnwrapPrivateKeyForExportResponseError::PayloadLengthTooLarge{7})),
       "Payload length is too large: 7", true, false},
      {key_mgmt_errors_make(
           key_info::RequestError(key_info::RequestError::InternalError{core::box_error(kKeyMgmtErrorsMalloc)})),
       "Failed to create key ObjectInfo request. Error: C library malloc failed.", true, true},
      {key_mgmt_errors_make(key_info::KeyInfoConversionError(key_info::KeyInfoConversionError::InvalidUserCount{0, 1})),
       "Invalid user count: 0. Minimum user count is: 1.", false, false},
      {key_mgmt_errors_make(
           set_attribute::RequestError(set_attribute::RequestError::UnsupportedKeyType{core::KeyType::Aes})),
       "Unknown qv1 provider key type Aes", false, false},
      {key_mgmt_errors_make(set_attribute::RequestError(set_attribute::RequestError::ObjectClassConversionError{9})),
       "Qv1 key class 9 could not be converted to a u32.", false, false},
      {key_mgmt_errors_make(
           templates::AttributesToBufferError(templates::AttributesToBufferError::InvalidAccessAttributeValue{})),
       "Invalid Access attribute value for Qv1", false, false},
      {key_mgmt_errors_make(templates::SubTemplateAttributeRequestError(
           templates::SubTemplateAttributeRequestError::ExceededAttributeLimit{4294967296})),
       "Too many attributes in sub template. Unable to convert 4294967296 into u32", false, false},
      {key_mgmt_errors_make(
           templates::SubTemplateAttributeRequestError(templates::SubTemplateAttributeRequestError::Internal{
               core::box_error(WrapperInitializationError(WrapperInitializationError::DataLengthTooLarge{}))})),
       "The length of data is too large", false, false},
  };
  // A new error case needs only a new row. The checks are EXPECT and not ASSERT, so one wrong row
  // does not hide the rows after it.
  for (const auto& row : rows) {
    // The debug form is printed on failure because it names the case, which the compared text may
    // not reveal.
    EXPECT_EQ(row.error->to_string(), row.text) << row.error->debug_string();
    // The text serves as the label here and below, since the loop has no index to tell the rows
    // apart.
    EXPECT_EQ(row.error->error_cause(), row.cause) << row.text;
    EXPECT_EQ(row.error->retryable(), row.retry) << row.text;
  }
}

// Covers a case the table leaves out: a response error that wraps a FirmwareError adds neither
// words nor answers of its own.
TEST(KeyCommandErrors, FirmwareCasesAnswerAsTheFirmwareError) {
  // Expected values are taken from this object and not written out, so the test still holds if the
  // answers for Throttled change. What it fixes is that wrapper and inner error agree.
  const FirmwareError throttled(FirmwareErrorKind::Throttled);
  const import_encrypted_key::ImportEncryptedKeyResponseError imported(
      import_encrypted_key::ImportEncryptedKeyResponseError::FirmwareError{throttled});
  EXPECT_EQ(imported.error_cause(), throttled.error_cause());
  EXPECT_EQ(imported.retryable(), throttled.retryable());
  // The texts must be equal as a whole, so a prefix added by the wrapper would fail here, unlike
  // the request errors above, many of which put a sentence in front.
  EXPECT_EQ(imported.to_string(), throttled.to_string());
}

}  // namespace
}  // namespace quillon::wire
