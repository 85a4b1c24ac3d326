// Every case of the support errors that carries a boxed error, built with an
// empty box: each must answer through the placeholder instead of
// dereferencing nothing.

#include "support/conversion_error.hpp"
#include "support/openssl/asn1_errors.hpp"
#include "support/openssl/ec_point_errors.hpp"
#include "support/openssl/ecdsa_signature.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quillon::support {
namespace {

// Returns a factory and not an error, so that each row of the table can name its types while the
// object is built inside the loop. Case must be brace-initialisable from a lone BoxedError, here a
// default-constructed one that holds nothing.
template <class E, class Case>
std::function<std::unique_ptr<core::QuillonInnerError>()> empty_box() {
  return [] { return std::make_unique<E>(Case{{core::BoxedError()}}); };
}

TEST(EmptyInnerErrors, SupportWrappersAnswerWithThePlaceholder) {
  namespace pc = ec_point_cases;
  struct Row {
    std::function<std::unique_ptr<core::QuillonInnerError>()> make;
    bool cause;  // a case that forwards its answers takes the placeholder's (false)
  };
  const Row rows[] = {
      {empty_box<ConversionError, ConversionError::UnexpectedValue>(), false},
      {empty_box<DecodeDerEncodedPoint, pc::DecodingDerEncodingAsn1String>(), false},
      {empty_box<DerEncodedEcPointInitError, pc::EncodingValidationFailed>(), false},
      {empty_box<UnCompressedEcPointInitFromDerUncompressedBytesError, pc::InputNotDerEncodedEcPoint>(), false},
      {empty_box<UnCompressedEcPointInitFromDerUncompressedBytesError, pc::DerEncodedEmptyEcPointValue>(), false},
      {empty_box<UnCompressedEcPointDerEncodingError, pc::EcPointValueRetrieval>(), true},
      {empty_box<EcPointWrapperInitError, pc::EcPointCreationFrom>(), true},
      {empty_box<DigestDataToDerEncodingError, digest_info_cases::InternalError>(), false},
      {empty_box<EcdsaDecodedSignatureCreationError, ecdsa_cases::SignatureValidation>(), false},
  };
  for (const auto& row : rows) {
    auto error = row.make();
    // The trace already calls debug_string on the empty box, so a row that dereferenced it would
    // fail here, before the checks.
    SCOPED_TRACE(error->debug_string());
    EXPECT_EQ(error->error_cause(), row.cause);
    EXPECT_FALSE(error->retryable());
    // The debug text must name the placeholder for every row, even where the displayed text hides
    // it.
    EXPECT_NE(error->debug_string().find("MissingInnerError"), std::string::npos);
    // InputNotDerEncodedEcPoint has a fixed sentence of its own and shows nothing of the boxed
    // error. The other rows pass the placeholder's text on, so its UX001 code must turn up in
    // theirs.
    const bool own_text = error->to_string() == "Input data provided does not represent a DER encoded point.";
    if (!own_text) {
      EXPECT_NE(error->to_string().find("UX001:"), std::string::npos) << error->to_string();
    }
  }
}

}  // namespace
}  // namespace quillon::support
