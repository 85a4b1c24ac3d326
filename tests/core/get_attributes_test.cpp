/*
 * Drives get_attributes against a scripted session and checks the values, errors and side effects
 * that come out. Each test fills a Script, read_one requests one attribute through a
 * ScriptedSession, and the session hands out a ScriptedBuilder that answers from the same Script.
 * The fakes hold it by reference and write back what happened, so a test can inspect it after the
 * call.
 */
#include "core/session/get_attributes.hpp"

#include "support/async/asio_alias.hpp"
#include "tests/core/error_table_check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <array>

namespace quillon::core {
namespace {

using testing::ProbeError;

// The optionals choose the step that fails; with all of them empty, each step succeeds and answer
// is returned. One Script serves one read, because the recorded fields are not reset between
// calls.
struct Script {
  std::optional<CreateGetAttributesBuilderError> create_failure;
  std::optional<AddAttributeError> add_failure;
  std::optional<GetObjectAttributesError> fetch_failure;
  std::vector<GetAttributeResult> answer;
  // What happened.
  std::vector<Attribute> added;
  int fetches = 0;
  bool builder_alive = false;
};

class ScriptedBuilder final : public GetAttributesBuilder {
 public:
  // The constructor and destructor toggle the flag, so a test can tell that the builder was
  // destroyed by the time the read returned.
  explicit ScriptedBuilder(Script& script) : script_(script) { script_.builder_alive = true; }
  ~ScriptedBuilder() override { script_.builder_alive = false; }
  std::expected<void, AddAttributeError> add_attribute(Attribute attribute) override {
    // The failure is checked first, so added holds only accepted attributes, in the order they
    // came.
    if (script_.add_failure) return std::unexpected(*script_.add_failure);
    script_.added.push_back(std::move(attribute));
    return {};
  }
  std::expected<std::reference_wrapper<AddAttribute>, AddSubTemplateError> add_sub_template(
      SubTemplateAttribute kind) override {
    return std::unexpected(AddSubTemplateError(AddSubTemplateErrorCases::UnsupportedSubTemplate{kind}));
  }
  AsyncResult<std::vector<GetAttributeResult>, GetObjectAttributesError> fetch() && override {
    // Counted before the failure check, so a failed read still counts as a request that was sent.
    ++script_.fetches;
    if (script_.fetch_failure) co_return std::unexpected(*script_.fetch_failure);
    co_return script_.answer;
  }

 private:
  Script& script_;
};

class ScriptedSession final : public CreateGetAttributesBuilder {
 public:
  explicit ScriptedSession(Script& script) : script_(script) {}
  std::expected<std::unique_ptr<GetAttributesBuilder>, CreateGetAttributesBuilderError>
  build_get_attribute_collection_builder(const Key&) override {
    if (script_.create_failure) return std::unexpected(*script_.create_failure);
    return std::make_unique<ScriptedBuilder>(script_);
  }

 private:
  Script& script_;
};

// All instances are equal, so the hash may write nothing and still agree with equality. The
// scripted session ignores the key it is given.
class AnyKey final : public HashableBy<AnyKey, Key> {
 public:
  std::string debug_string() const override { return "AnyKey"; }
  std::span<const std::uint8_t> key_reference() const override { return {}; }
  std::unique_ptr<Key> clone_box() const override { return std::make_unique<AnyKey>(); }
  void hash_value(DynHasher&) const {}
  friend bool operator==(const AnyKey&, const AnyKey&) { return true; }
};

// Blocks until the coroutine is done, which keeps the references it captures to key, script and
// result valid for its whole run.
std::expected<std::array<Attribute, 1>, GetAttributesError> read_one(Script& script) {
  asio::io_context io;
  AnyKey key;
  std::optional<std::expected<std::array<Attribute, 1>, GetAttributesError>> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The requested EcParams is empty on purpose: a test that scripts other bytes can tell an
        // answer from an echoed request.
        result.emplace(co_await get_attributes<1>(std::make_shared<ScriptedSession>(script), key,
                                                  std::array<Attribute, 1>{Attribute::EcParams({})}));
      },
      asio::detached);
  io.run();
  return std::move(*result);
}

GetAttributeResult found(Attribute a) {
  return GetAttributeResponse{std::move(a), std::nullopt};
}

TEST(GetAttributes, ReturnsWhatTheHsmSentNotTheRequest) {
  Script script;
  // The scripted bytes 6, 8, 42 differ from the empty request, so the result can only match if it
  // came from the answer; added then confirms that the empty value was what was asked for.
  script.answer = {found(Attribute::EcParams({6, 8, 42}))};
  auto result = read_one(script);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)[0], Attribute::EcParams({6, 8, 42}));
  EXPECT_EQ(script.added, (std::vector{Attribute::EcParams({})}));
  EXPECT_FALSE(script.builder_alive);
}

TEST(GetAttributes, WrongNumberOfAnswers) {
  // Covers one too few and one too many around the single attribute requested. With count 2 the
  // debug form is UnexpectedNumberOfResponse(1, 2), expected number first.
  for (std::size_t count : {0u, 2u}) {
    Script script;
    for (std::size_t i = 0; i < count; ++i) script.answer.push_back(found(Attribute::Label("x")));
    auto result = read_one(script);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(),
              "IE000: Expected exactly 1 attribute response, but got " + std::to_string(count));
    EXPECT_EQ(result.error().debug_string(), "UnexpectedNumberOfResponse(1, " + std::to_string(count) + ")");
    EXPECT_TRUE(result.error().error_cause());
    EXPECT_TRUE(result.error().retryable());
  }
}

TEST(GetAttributes, PerAttributeErrorBecomesProviderWithItsAnswers) {
  Script script;
  // The fetch itself succeeds here and the error sits inside the one answer. The probe answers
  // true to both questions, so the checks below show that its text and both answers pass through
  // two layers of wrapping.
  script.answer = {GetAttributeErrorResponse{
      GetAttributeError(GetAttributeErrorCases::Internal{box_error(ProbeError("sensitive", true, true))}),
      AttributeKind::EcParams, std::nullopt}};
  auto result = read_one(script);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<GetAttributesErrorCases::Provider>());
  EXPECT_EQ(result.error().to_string(), "sensitive");
  EXPECT_TRUE(result.error().error_cause());
  EXPECT_TRUE(result.error().retryable());
}

TEST(GetAttributes, SetUpFailuresSendNothing) {
  Script refused_add;
  // The builder already exists when the add is refused, so this also checks that it is destroyed
  // on the early exit and that fetch was never reached.
  refused_add.add_failure = AddAttributeError(AddAttributeErrorCases::DuplicateAttribute{});
  auto add_result = read_one(refused_add);
  ASSERT_FALSE(add_result.has_value());
  EXPECT_EQ(add_result.error().to_string(), "Duplicate attribute is provided");
  EXPECT_EQ(refused_add.fetches, 0);
  EXPECT_FALSE(refused_add.builder_alive);

  Script refused_create;
  // Fails one step earlier, before a builder is made.
  refused_create.create_failure =
      CreateGetAttributesBuilderError(CreateGetAttributesBuilderErrorCases::InvalidObject{});
  auto create_result = read_one(refused_create);
  ASSERT_FALSE(create_result.has_value());
  EXPECT_EQ(create_result.error().to_string(), "The provided object is not valid for this HSM");
  EXPECT_FALSE(create_result.error().error_cause());
}

TEST(GetAttributes, ReadFailurePassesThroughUnchanged) {
  Script script;
  // Here the whole fetch fails, unlike an error inside an answer, so the result is the
  // GetObjectAttributes case and not Provider. Cause is true and retry false, which also shows the
  // two answers are carried separately.
  script.fetch_failure = GetObjectAttributesError(GetObjectAttributesErrorCases::Disconnected{});
  auto result = read_one(script);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is<GetAttributesErrorCases::GetObjectAttributes>());
  EXPECT_EQ(result.error().to_string(), "Underlying connection to provider was lost");
  EXPECT_TRUE(result.error().error_cause());
  EXPECT_FALSE(result.error().retryable());
  EXPECT_EQ(result.error().source(), nullptr);
}

}  // namespace
}  // namespace quillon::core
