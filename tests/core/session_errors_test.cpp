/*
 * Pins the display text, the debug form and the cause and retry answers of errors raised while
 * opening sessions, building keys and setting key attributes. OpenSessionError has no cause or
 * retry answer, so its rows run through a local loop that compares two strings.
 * GenerateKeyPairBuilderError goes through check_error_table, whose rows give the error, text,
 * debug form, cause answer and retry answer in that order. ProbeError stands in for a boxed inner
 * error with chosen answers.
 */
#include "core/builder_factory_errors.hpp"
#include "core/open_session_error.hpp"
#include "core/set_key_attributes_error.hpp"
#include "tests/core/error_table_check.hpp"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>

namespace quillon::core {
namespace {

using testing::ProbeError;

// It carries only its display text: callers cannot ask it for a cause or a retry.
static_assert(!std::is_base_of_v<QuillonInnerError, OpenSessionError>);

TEST(OpenSessionError, Texts) {
  using O = OpenSessionErrorCases;
  // The Internal row shows the two forms parting: the display text is the inner text alone, while
  // the debug form wraps it in the case name.
  const struct {
    OpenSessionError error;
    const char* text;
    const char* debug;
  } rows[] = {
      {O::TooManySessions{}, "Too many sessions already opened", "TooManySessions"},
      {O::ReadOnlySessionWhileCryptoOfficerLoggedIn{}, "Cannot open Read-Only session when Crypto Officer is logged in",
       "ReadOnlySessionWhileCryptoOfficerLoggedIn"},
      {O::ConnectionLost{}, "Underlying connection to provider was lost", "ConnectionLost"},
      {O::Internal{box_error(ProbeError("inner", false, true))}, "inner", "Internal(Probe(\"inner\"))"},
      {O::ReadOnlyConnection{}, "The requested action could not be performed because connection is in ReadOnly mode",
       "ReadOnlyConnection"},
  };
  // Holds distinct case indexes, so a row listed twice adds nothing.
  std::set<std::size_t> cases;
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.to_string(), row.text);
    EXPECT_EQ(row.error.debug_string(), row.debug);
    cases.insert(row.error.index());
  }
  // Five rows must give five different indexes; a case added to the error without a row here fails
  // this line.
  EXPECT_EQ(cases.size(), OpenSessionError::case_count());
}

TEST(GenerateKeyPairBuilderError, HasTheProviderKindsTexts) {
  using G = GenerateKeyPairBuilderErrorCases;
  // Only the last row answers false for the cause, so a single fixed answer cannot pass.
  testing::check_error_table<GenerateKeyPairBuilderError>({
      {G::InternalError{box_error(ProbeError("inner", true, false))}, "inner", "InternalError(Probe(\"inner\"))", true,
       false},
      {G::HostMemory{}, "The host does not have sufficient memory to perform the requested function.", "HostMemory",
       true, false},
      {G::FunctionFailed{}, "The requested function could not be performed.", "FunctionFailed", true, false},
      {G::OperationNotImplemented{"Generate"}, "The following operation is not implemented: Generate.",
       "OperationNotImplemented(\"Generate\")", false, false},
  });
}

TEST(CreateAesGcmWrapKeyContextError, TagLengthRefusalText) {
  using C = CreateAesGcmWrapKeyContextErrorCases;
  // 100 lies between 64 and 128 but is 3 * 32 + 4, so the multiple-of-32 rule is what it breaks.
  CreateAesGcmWrapKeyContextError error(C::InvalidTagLength{100});
  EXPECT_EQ(error.to_string(), "Tag length 100 should be a multiple of 32 between 64 bits and 128 bits");
  EXPECT_FALSE(error.error_cause());
}

TEST(SetKeyAttributesError, EveryCaseShowsAndAnswersAsTheWrappedError) {
  const SetKeyAttributesError throttled{CommonDeviceError(CommonDeviceError::Throttled)};
  EXPECT_EQ(throttled.to_string(), "The device has throttled the request.");
  EXPECT_TRUE(throttled.error_cause());
  EXPECT_TRUE(throttled.retryable());
  // The attribute holds true, yet both expected strings name just Local and leave its value out.
  const SetKeyAttributesError attribute(
      CommonAttributeError(CommonAttributeErrorCases::AttributeReadOnly{Attribute::Local(true)}));
  EXPECT_EQ(attribute.to_string(), "Read only attribute (Local) cannot be set");
  EXPECT_EQ(attribute.debug_string(), "Attribute(AttributeReadOnly(Local))");
  EXPECT_FALSE(attribute.error_cause());
  // Answers true then false, unlike the throttled case, so the two answers must be forwarded
  // separately.
  const SetKeyAttributesError usage(CommonKeyUsageError(CommonKeyUsageErrorCases::KeyNotSynchronized{}));
  EXPECT_TRUE(usage.error_cause());
  EXPECT_FALSE(usage.retryable());
  // Three cases are built above; the literal count makes adding or removing a case fail here.
  EXPECT_EQ(SetKeyAttributesError::case_count(), 9u);
}

}  // namespace
}  // namespace quillon::core
