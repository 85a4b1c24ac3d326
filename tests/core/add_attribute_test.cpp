/*
 * Checks the attribute error types and the two helpers built on a builder's add_attribute. The
 * error types are compared through tables that hold each error with its message, its debug text
 * and two yes/no answers. The helpers run against FakeBuilder, which can be told to refuse one
 * kind and records what it was offered, so a test sees both the returned error and how far the
 * helper got. Errors from add_attribute may be converted to the common attribute error on the way
 * out, which keeps the attribute's kind but not the reason.
 */
#include "core/add_attribute.hpp"

#include "core/get_attribute_error.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/core/error_table_check.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quillon::core {
namespace {

using testing::ErrorRow;
using testing::LogCapture;
using testing::ProbeError;
using Add = AddAttributeErrorCases;
using Common = CommonAttributeErrorCases;

// A builder that stores one attribute per kind and refuses what it is told to.
class FakeBuilder final : public AddAttribute {
 public:
  // The order matters: the kind is recorded first, so refused attributes appear in `offered` too;
  // the scripted refusal comes next and wins over a duplicate; only then is the attribute stored.
  // A duplicate leaves the first value in place.
  std::expected<void, AddAttributeError> add_attribute(Attribute attribute) override {
    offered.push_back(attribute.kind());
    // `refusal` is dereferenced without a check, so a test that sets refuse_kind must set refusal
    // as well.
    if (refuse_kind && *refuse_kind == attribute.kind()) return std::unexpected(*refusal);
    if (kept.contains(attribute.kind())) return std::unexpected(AddAttributeError(Add::DuplicateAttribute{}));
    // The kind is taken before the attribute is moved from, so the map key does not depend on a
    // moved-from object.
    auto kind = attribute.kind();
    kept.emplace(kind, std::move(attribute));
    return {};
  }
  // Empty means that only duplicates are refused.
  std::optional<AttributeKind> refuse_kind;
  std::optional<AddAttributeError> refusal;
  // Kinds in call order, with repeats, whether they were accepted or not.
  std::vector<AttributeKind> offered;
  std::map<AttributeKind, Attribute> kept;
};

// Compared as plain text with the target of the captured log events, so it has to match the
// logging code letter for letter.
constexpr const char* kTarget = "quillon_core::session::attribute::add_attribute";

// Both texts name only the kind of an attribute, never its value: Label("x") appears as Label. An
// ErrorAttribute is shown as Unknown, and sets of kinds are listed in the order given.
TEST(CommonAttributeError, TextsAndAnswers) {
  testing::check_error_table<CommonAttributeError>({
      {Common::AttributeReadOnly{Attribute::Local(true)}, "Read only attribute (Local) cannot be set",
       "AttributeReadOnly(Local)", false, false},
      {Common::AttributeReadOnly{ErrorAttribute()}, "Read only attribute (Unknown) cannot be set",
       "AttributeReadOnly(Unknown)", false, false},
      {Common::Duplicate{}, "Duplicate attribute is provided", "Duplicate", false, false},
      {Common::DuplicateAttributeSet{{AttributeKind::Label, AttributeKind::Id}},
       "Duplicate attribute(s) for provided for: ([Label, Id])", "DuplicateAttributeSet([Label, Id])", false, false},
      {Common::InvalidAttribute{Attribute::Sign(true)}, "Attribute (Sign) is invalid", "InvalidAttribute(Sign)", false,
       false},
      {Common::InvalidAttributeValue{Attribute::Label("x")}, "Attribute Value for (Label) is invalid",
       "InvalidAttributeValue(Label)", false, false},
      {Common::InvalidAttributeValueSet{{AttributeKind::Modulus}},
       "Attribute Value(s) for attribute(s): ([Modulus]) are invalid", "InvalidAttributeValueSet([Modulus])", false,
       false},
      {Common::Unsupported{Attribute::Trusted(false)}, "Unsupported attribute (Trusted)", "Unsupported(Trusted)", false,
       false},
      {Common::InvalidSubTemplate{SubTemplateAttribute::WrapTemplate}, "SubTemplate (WrapTemplate) is invalid",
       "InvalidSubTemplate(WrapTemplate)", false, false},
      {Common::IncompleteTemplate{}, "Incomplete template", "IncompleteTemplate", false, false},
      {Common::InvalidTemplate{}, "Invalid template", "InvalidTemplate", false, false},
  });
}

// Unlike the common kind, the debug text here includes the value, as in Label("a"). An empty
// reason is not treated specially: the message simply ends after "Reason: ".
TEST(AddAttributeError, TextsAndConversionToTheCommonKind) {
  testing::check_error_table<AddAttributeError>({
      {Add::AttributeReadOnly{Attribute::Token(true)}, "Attribute Token(true) can not be set by the user.",
       "AttributeReadOnly(Token(true))", false, false},
      {Add::UnsupportedAttribute{Attribute::Label("a")}, "Unsupported attribute", "UnsupportedAttribute(Label(\"a\"))",
       false, false},
      {Add::DuplicateAttribute{}, "Duplicate attribute is provided", "DuplicateAttribute", false, false},
      {Add::InvalidAttributeValue{Attribute::Label("a"), {}},
       "Invalid value for attribute Label. Reason: ", "InvalidAttributeValue(Label(\"a\"), )", false, false},
      {Add::InvalidAttributeValue{Attribute::Label("a"), "too long"},
       "Invalid value for attribute Label. Reason: too long", "InvalidAttributeValue(Label(\"a\"), too long)", false,
       false},
  });
  struct Case {
    AddAttributeError from;
    std::string text;
  };
  // One row for each case in the table above. The conversion drops the reason, so "lost" must not
  // appear in the text, while the unsupported case gains the attribute's name, which its own
  // message leaves out.
  const Case conversions[] = {
      {Add::AttributeReadOnly{Attribute::Local(true)}, "Read only attribute (Local) cannot be set"},
      {Add::UnsupportedAttribute{Attribute::Label("a")}, "Unsupported attribute (Label)"},
      {Add::DuplicateAttribute{}, "Duplicate attribute is provided"},
      {Add::InvalidAttributeValue{Attribute::Label("a"), "lost"}, "Attribute Value for (Label) is invalid"},
  };
  for (const auto& c : conversions) EXPECT_EQ(to_common_attribute_error(c.from).to_string(), c.text);
}

// The helper simply tries add_attribute and reads DuplicateAttribute as "already set", which it
// reports as success. The first value therefore wins: Label stays "a" after the call with "b".
TEST(AddAttributeIfNotSet, DuplicateCountsAsAlreadySet) {
  // Created before the calls so that their events are captured.
  LogCapture logs;
  FakeBuilder builder;
  ASSERT_TRUE(builder.add_attribute_if_not_set(Attribute::Label("a")));
  ASSERT_TRUE(builder.add_attribute_if_not_set(Attribute::Label("b")));
  EXPECT_EQ(builder.kept.at(AttributeKind::Label), Attribute::Label("a"));
  auto events = logs.events();
  // One event per call, in call order, so index 1 belongs to the attribute that was not stored.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Setting Label(\"a\") since it's not set");
  EXPECT_EQ(events[1].message, "Not setting Label(\"b\") since it's already set");
  EXPECT_EQ(events[1].level, log::Level::Debug);
  EXPECT_EQ(events[1].target, kTarget);
}

// Only a duplicate is turned into success; other refusals are returned unchanged. As neither
// message is logged here, "Setting ..." must be written after add_attribute has succeeded, not
// before it is tried.
TEST(AddAttributeIfNotSet, OtherRefusalsComeBackUnlogged) {
  LogCapture logs;
  FakeBuilder builder;
  builder.refuse_kind = AttributeKind::Local;
  builder.refusal = AddAttributeError(Add::AttributeReadOnly{Attribute::Local(true)});
  auto result = builder.add_attribute_if_not_set(Attribute::Local(true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Attribute Local(true) can not be set by the user.");
  EXPECT_TRUE(logs.events().empty());
}

// The attributes are offered one by one in list order, and the first refusal ends the run,
// converted to the common kind, so the reason "why" is gone from the text.
TEST(AddAttributesToBuilder, StopsAtTheFirstRefusal) {
  FakeBuilder builder;
  builder.refuse_kind = AttributeKind::Label;
  builder.refusal = AddAttributeError(Add::InvalidAttributeValue{Attribute::Label("x"), "why"});
  auto result =
      add_attributes_to_builder({Attribute::Token(true), Attribute::Label("x"), Attribute::Sign(true)}, builder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Attribute Value for (Label) is invalid");
  // Sign is missing because it comes after the refused Label and was never offered.
  EXPECT_EQ(builder.offered, (std::vector{AttributeKind::Token, AttributeKind::Label}));
  // There is no rollback: Token was accepted before the refusal and stays in the builder, so after
  // an error the builder may be partly filled.
  EXPECT_TRUE(builder.kept.contains(AttributeKind::Token));

  // An empty list is a success that never touches the builder.
  FakeBuilder empty;
  EXPECT_TRUE(add_attributes_to_builder({}, empty));
  EXPECT_TRUE(empty.offered.empty());
}

// An Internal error is transparent: its text and answers come from the error inside it. The probe
// answers false and true, so mixing up the two answers would show.
TEST(GetAttributeErrors, TextsAnswersAndSources) {
  auto probe = core::box_error(ProbeError("inner", false, true));
  using G = GetAttributeErrorCases;
  GetAttributeError internal(G::Internal{probe});
  EXPECT_EQ(internal.to_string(), "inner");
  EXPECT_FALSE(internal.error_cause());
  EXPECT_TRUE(internal.retryable());
  // Compares pointers, not texts: source() must give the boxed error itself, so a caller can
  // inspect the original cause.
  EXPECT_EQ(internal.source(), probe.get());
  EXPECT_EQ(GetAttributeError(G::AttributeSensitive{}).to_string(),
            "The specified attribute can not be retrieved from the HSM.");
  EXPECT_EQ(GetAttributeError(G::AttributeInvalid{}).to_string(), "Requested attribute type is invalid.");

  using C = CreateGetAttributesBuilderErrorCases;
  EXPECT_EQ(CreateGetAttributesBuilderError(C::Internal{probe}).source(), probe.get());
  testing::check_error_table<CreateGetAttributesBuilderError>(
      {
          {C::InvalidSession{}, "The session provided is not valid", "InvalidSession", false, false},
          {C::InvalidObject{}, "The provided object is not valid for this HSM", "InvalidObject", false, false},
          {C::UnsupportedObject{}, "This type of object is not supported for this HSM", "UnsupportedObject", false,
           false},
      },
      false);
}

TEST(GetObjectAttributesError, TextsAndAnswers) {
  using O = GetObjectAttributesErrorCases;
  // Internal again takes its text and answers from the probe, while its debug text wraps the
  // probe's. The device, key usage, session and provider errors convert straight into this type;
  // their messages carry no prefix, and only the debug text names the group, as in
  // Device(Throttled). The two answers are independent: Disconnected gives true and false,
  // Throttled gives true twice.
  testing::check_error_table<GetObjectAttributesError>({
      {O::Internal{core::box_error(ProbeError("inner", true, true))}, "inner", "Internal(Probe(\"inner\"))", true,
       true},
      {O::InvalidObject{}, "The provided object is not valid for this HSM", "InvalidObject", false, false},
      {O::UserNotLoggedIn{}, "A user must be logged in to get object attributes.", "UserNotLoggedIn", false, false},
      {O::Disconnected{}, "Underlying connection to provider was lost", "Disconnected", true, false},
      {CommonDeviceError(CommonDeviceError::Throttled), "The device has throttled the request.", "Device(Throttled)",
       true, true},
      {CommonKeyUsageError(CommonKeyUsageErrorCases::KeyNotSynchronized{}),
       "The selected key is not synchronized throughout the cluster", "KeyUsage(KeyNotSynchronized)", true, false},
      {CommonSessionError(CommonSessionError::SessionClosed),
       "The session was closed during the execution of the function.", "Session(SessionClosed)", false, false},
      {CommonProviderError(CommonProviderErrorCases::OperationNotImplemented{"X"}),
       "The following operation is not implemented: X.", "Provider(OperationNotImplemented(\"X\"))", false, false},
      {O::UnexpectedError{"gone"}, "Unexpected error has caused failure to retrieve all attributes. Reason: gone",
       "UnexpectedError(\"gone\")", true, false},
  });
}

}  // namespace
}  // namespace quillon::core
