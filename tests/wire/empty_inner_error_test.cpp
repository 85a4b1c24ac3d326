// Every case of the wire errors that carries a boxed error, built with an
// empty box: each must answer through the placeholder instead of
// dereferencing nothing.

#include "wire/commands/login.hpp"
#include "wire/ffi_error.hpp"
#include "wire/packet_errors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quillon::wire {
namespace {

template <class E, class Case>
std::function<std::unique_ptr<core::QuillonInnerError>()> empty_box() {
  return [] { return std::make_unique<E>(Case{{core::BoxedError()}}); };
}

TEST(EmptyInnerErrors, WireWrappersAnswerWithThePlaceholder) {
  namespace p = packet_error_cases;
  const std::vector<std::function<std::unique_ptr<core::QuillonInnerError>()>> makers{
      empty_box<RequestUpdateLengthError, p::Internal>(),
      empty_box<RequestVerificationError, p::TotalLengthInvalid>(),
      empty_box<ExtendedHeaderError, p::ExtendedHeaderCreation>(),
      empty_box<ExtendedHeaderError, p::HeaderUpdateWithPayloadLengthFailed>(),
      empty_box<EcParamsAttributeHandlingError, p::InvalidEcParamAttributeValue>(),
      empty_box<HsmRequestFfiError, HsmRequestFfiError::PointerConversionFailed>(),
      empty_box<login::RequestError, login::RequestError::InternalError>(),
  };
  for (const auto& make : makers) {
    auto error = make();
    SCOPED_TRACE(error->debug_string());
    EXPECT_NE(error->to_string().find("UX001:"), std::string::npos) << error->to_string();
    EXPECT_NE(error->debug_string().find("MissingInnerError"), std::string::npos);
    EXPECT_FALSE(error->error_cause());
    EXPECT_FALSE(error->retryable());
  }
}

}  // namespace
}  // namespace quillon::wire
