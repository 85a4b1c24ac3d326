/*
 * Exercises the inherited wrap_key and unwrap_key logic, including the Quillon AES-GCM form,
 * against fakes that record what they are handed. FakeWrapSession supplies the primitive
 * operations; a test calls the inherited entry point, which dispatches back into those overrides,
 * and they write to the session's Calls. On unwrap, a factory records itself and passes the same
 * Calls by reference to a FakeUnwrapBuilder, so factory, attributes and operation end up in one
 * record. Names and attributes accumulate while the other fields are overwritten, so scenarios
 * start from a fresh session or record.
 */
#include "core/session/wrap_families.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/core/fake_objects.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quillon::core {
namespace {

using testing::FakeKey;
using testing::LogCapture;
using testing::run_awaitable;

// Builds a failure for any error type constructible from a CommonProviderError, so an operation
// these tests do not expect returns a recognisable error if it is reached.
template <class E>
E unused() {
  return E(CommonProviderError(CommonProviderErrorCases::OperationNotImplemented{"unused in this test"}));
}

// What the fake session and its builders saw.
struct Calls {
  // Appended to, never overwritten, so comparing the whole vector checks the order and the number
  // of calls as well as their names.
  std::vector<std::string> names;
  // Holds accepted attributes in arrival order; a refused label is not added.
  std::vector<Attribute> template_attributes;
  Bytes wrapped;
  // The IV handed to an AES-GCM unwrap. A wrap's IV goes to wrap_iv, where absence can be told
  // apart.
  Bytes iv;
  // The AES key-unwrap IV after it has been turned from bytes into an integer.
  std::optional<std::uint64_t> key_wrap_iv;
  std::optional<std::uint64_t> tag_length_bits;
  // Optional, so that absent data and empty data stay different.
  std::optional<Bytes> aad;
  std::optional<Bytes> wrap_iv;
  // Stays empty until a factory has run.
  std::optional<KeyType> key_type;
  std::optional<ObjectClass> object_class;
  ShareUsers share_users;
  // Set by a test before the call to make the builder reject Label attributes.
  bool refuse_labels = false;
  // When set, the factories record their call and then return this error instead of a builder.
  std::optional<UnwrapKeyBuilderError> factory_failure;
  // What was handed on: the keys (as FakeKey ids) and the approvals in
  // argument order, and the mechanism parameters.
  std::vector<std::uint8_t> keys;
  // An approval that was not given still takes its slot, so a lone second approval cannot pass for
  // the first.
  std::vector<OptionalApproval> approvals;
  std::optional<std::pair<std::uint8_t, std::uint8_t>> oaep;  // hash, MGF hash
  std::optional<RsaAesParams> rsa_aes;
};

std::uint8_t id_of(const Key& key) {
  // A reference cast throws std::bad_cast for a key of another type, so a foreign key cannot be
  // recorded under a wrong id.
  return dynamic_cast<const FakeKey&>(key).id();
}

// An approval that differs from every other one made with another tag.
QuorumApproval approval(std::uint8_t tag) {
  // The tag feeds the token, the approver name and the signature: 0x11 gives {0x11, 0x11},
  // "approver17" and {0x11}.
  return QuorumApproval{{tag, tag}, {QuorumSignature{"approver" + std::to_string(tag), Role::CryptoUser(), {tag}}}};
}

std::optional<Bytes> copy_of(OptionalByteView view) {
  // The view does not own its bytes, so they are copied while it is valid. A present but empty
  // view gives an empty Bytes, not nullopt.
  if (!view) return std::nullopt;
  return Bytes(view->begin(), view->end());
}

// One fake builder for every unwrap interface: each operation records itself.
class FakeUnwrapBuilder final : public AesGcmUnwrapKeyBuilder,
                                public AesNoPaddingUnwrapKeyBuilder,
                                public AesPkcs5PaddingUnwrapKeyBuilder,
                                public AesZeroPaddingUnwrapKeyBuilder,
                                public RsaAesUnwrapKeyBuilder,
                                public RsaPkcsUnwrapKeyBuilder,
                                public RsaPkcsOaepUnwrapKeyBuilder {
 public:
  // Keeps a reference, so the Calls object must outlive the builder.
  explicit FakeUnwrapBuilder(Calls& calls) : calls_(calls) {}
  std::expected<void, AddAttributeError> add_attribute(Attribute attribute) override {
    // The refusal comes before the push below, so a rejected label leaves no trace in
    // template_attributes.
    if (calls_.refuse_labels && attribute.kind() == AttributeKind::Label) {
      return std::unexpected(AddAttributeError(AddAttributeErrorCases::UnsupportedAttribute{attribute}));
    }
    calls_.template_attributes.push_back(std::move(attribute));
    return {};
  }
  std::expected<std::reference_wrapper<AddAttribute>, AddSubTemplateError> add_sub_template(
      SubTemplateAttribute kind) override {
    return std::unexpected(AddSubTemplateError(AddSubTemplateErrorCases::UnsupportedSubTemplate{kind}));
  }
  // This and the other unwrap operations are &&-qualified: they can be called only on an rvalue,
  // which marks the builder as used up by one unwrap.
  AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_aes_gcm(const Key& key, Bytes wrapped, ByteView iv,
                                                           OptionalByteView aad, std::optional<std::uint64_t> tag,
                                                           OptionalApproval approval) &&
      override {
    // wrapped and approval are moved from here, so nothing below may read them.
    record("unwrap_key_aes_gcm", std::move(wrapped), key, std::move(approval));
    // The IV is copied because the test reads the record after the caller's buffer may be gone.
    calls_.iv.assign(iv.begin(), iv.end());
    calls_.aad = copy_of(aad);
    calls_.tag_length_bits = tag;
    // The seven operations return keys with ids 1 to 7, so a result can be traced to the operation
    // that made it.
    co_return std::make_unique<FakeKey>(1);
  }
  AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_aes_no_padding(const Key& key, Bytes wrapped,
                                                                  std::optional<std::uint64_t> iv,
                                                                  OptionalApproval approval) &&
      override {
    record("unwrap_key_aes_no_padding", std::move(wrapped), key, std::move(approval));
    calls_.key_wrap_iv = iv;
    co_return std::make_unique<FakeKey>(2);
  }
  AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_aes_pkcs5_padding(const Key& key, Bytes wrapped,
                                                                     std::optional<std::uint64_t> iv,
                                                                     OptionalApproval approval) &&
      override {
    record("unwrap_key_aes_pkcs5_padding", std::move(wrapped), key, std::move(approval));
    calls_.key_wrap_iv = iv;
    co_return std::make_unique<FakeKey>(3);
  }
  AsyncResult<BoxedKey, UnwrapKeyError>
      unwrap_key_aes_zero_padding(const Key& key, Bytes wrapped, OptionalApproval approval) && override {
    record("unwrap_key_aes_zero_padding", std::move(wrapped), key, std::move(approval));
    co_return std::make_unique<FakeKey>(4);
  }
  AsyncResult<BoxedKey, UnwrapKeyError>
      unwrap_key_rsa_aes(const Key& key, Bytes wrapped, RsaAesParams params, OptionalApproval approval) && override {
    record("unwrap_key_rsa_aes", std::move(wrapped), key, std::move(approval));
    // The parameters are stored apart from record(), which takes just what the unwrap operations
    // have in common.
    calls_.rsa_aes = params;
    co_return std::make_unique<FakeKey>(5);
  }
  AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_rsa_pkcs(const Key& key, Bytes wrapped, OptionalApproval approval) &&
      override {
    record("unwrap_key_rsa_pkcs", std::move(wrapped), key, std::move(approval));
    co_return std::make_unique<FakeKey>(6);
  }
  AsyncResult<BoxedKey, UnwrapKeyError> unwrap_key_rsa_pkcs_oaep(const Key& key, Bytes wrapped, std::uint8_t hash,
                                                                 std::uint8_t mgf_hash, OptionalApproval approval) &&
      override {
    record("unwrap_key_rsa_pkcs_oaep", std::move(wrapped), key, std::move(approval));
    // Hash first, MGF hash second; the tests use unequal values so that a swap shows.
    calls_.oaep = {hash, mgf_hash};
    co_return std::make_unique<FakeKey>(7);
  }

 private:
  // Appends the name but replaces the rest. An unwrap therefore leaves exactly one key and one
  // approval, where a wrap leaves two of each.
  void record(const char* name, Bytes wrapped, const Key& key, OptionalApproval approval) {
    calls_.names.push_back(name);
    calls_.wrapped = std::move(wrapped);
    calls_.keys = {id_of(key)};
    calls_.approvals = {std::move(approval)};
  }
  Calls& calls_;
};

// wrap_key and unwrap_key are not overridden, so tests that call them run the inherited versions
// on top of these primitives.
class FakeWrapSession final : public WrapKey, public UnwrapKey {
 public:
  // Public so that tests can set the switches before a call and read the record after it. Builders
  // made by this session refer to it, so the session must outlive them.
  Calls calls;
  // What the HSM answers to `wrap_key_aes_gcm`: the IV it chose and the key.
  std::pair<Bytes, Bytes> gcm_answer{Bytes(12, 0xAB), Bytes{1, 2, 3}};

  // B picks the interface the caller receives; the object is the same FakeUnwrapBuilder for each
  // factory, which works because that class derives from every unwrap interface used here.
  template <class B>
  std::expected<std::unique_ptr<B>, UnwrapKeyBuilderError> make(const char* name, KeyType kt, ObjectClass oc,
                                                                ShareUsers users) {
    // Recorded before the failure check, so a factory that refuses still shows up in names.
    calls.names.push_back(name);
    calls.key_type = kt;
    calls.object_class = oc;
    calls.share_users = std::move(users);
    // Returns a copy, which leaves the stored error in place for a test to compare with the
    // result.
    if (calls.factory_failure) return std::unexpected(*calls.factory_failure);
    return std::make_unique<FakeUnwrapBuilder>(calls);
  }
  // Records one wrap call; the keys are looked at before the coroutine runs,
  // while the caller's references are surely alive.
  AsyncResult<Bytes, WrapKeyError> wrapped(const char* name, const Key& wrapping_key, const Key& key,
                                           OptionalApproval approval1, OptionalApproval approval2,
                                           std::optional<Bytes> iv = std::nullopt) {
    // There is no co_return in this function, so it is an ordinary function and these lines run at
    // the moment of the call.
    calls.names.push_back(name);
    // Wrapping key first, then the key being wrapped; the tests expect ids 1, 2 in that order.
    calls.keys = {id_of(wrapping_key), id_of(key)};
    calls.approvals = {std::move(approval1), std::move(approval2)};
    // Operations without an IV leave the parameter at its default, which resets this field to
    // nullopt.
    calls.wrap_iv = std::move(iv);
    return nine_nine();
  }
  // Kept as a separate static coroutine: its frame holds no this pointer and no reference
  // parameters, so nothing in it can dangle. Putting co_return into wrapped() would turn that
  // whole function into a coroutine.
  static AsyncResult<Bytes, WrapKeyError> nine_nine() { co_return Bytes{9, 9}; }

  // AesGcm
  AsyncResult<EncryptStreams, aes_gcm::OperationError> encrypt_aes_gcm(const Key&, OptionalByteView, OptionalByteView,
                                                                       std::optional<std::uint64_t>) override {
    // Wrapping does not go through the encrypt, decrypt and validate operations here; they exist
    // to complete the interface and fail if reached.
    co_return std::unexpected(unused<aes_gcm::OperationError>());
  }
  AsyncResult<void, aes_gcm::OperationError> validate_encrypt_aes_gcm(const Key&, OptionalByteView,
                                                                      std::optional<std::uint64_t>) override {
    co_return std::unexpected(unused<aes_gcm::OperationError>());
  }
  AsyncResult<void, aes_gcm::OperationError> validate_encrypt_quillon_aes_gcm(const Key&,
                                                                              std::optional<std::uint64_t>) override {
    co_return std::unexpected(unused<aes_gcm::OperationError>());
  }
  AsyncResult<EncryptStreams, aes_gcm::OperationError> encrypt_quillon_aes_gcm(const Key&, OptionalByteView,
                                                                               std::optional<std::uint64_t>) override {
    co_return std::unexpected(unused<aes_gcm::OperationError>());
  }
  AsyncResult<void, aes_gcm::OperationError> validate_decrypt_aes_gcm(const Key&, OptionalByteView,
                                                                      std::optional<std::uint64_t>) override {
    co_return std::unexpected(unused<aes_gcm::OperationError>());
  }
  AsyncResult<void, aes_gcm::OperationError> validate_decrypt_quillon_aes_gcm(const Key&,
                                                                              std::optional<std::uint64_t>) override {
    co_return std::unexpected(unused<aes_gcm::OperationError>());
  }
  AsyncResult<CipherStreams, aes_gcm::OperationError> decrypt_aes_gcm(const Key&, OptionalByteView, OptionalByteView,
                                                                      std::optional<std::uint64_t>) override {
    co_return std::unexpected(unused<aes_gcm::OperationError>());
  }
  AsyncResult<CipherStreams, aes_gcm::OperationError> decrypt_quillon_aes_gcm(const Key&, OptionalByteView,
                                                                              std::optional<std::uint64_t>) override {
    co_return std::unexpected(unused<aes_gcm::OperationError>());
  }
  std::expected<std::unique_ptr<AesGcmWrapKeyContext>, CreateAesGcmWrapKeyContextError> create_aes_gcm_wrap_key_context(
      OptionalByteView, std::optional<std::uint64_t>) override {
    // Contexts take no part in these tests, so this factory just refuses.
    return std::unexpected(CreateAesGcmWrapKeyContextError(CreateAesGcmWrapKeyContextErrorCases::MissingTagLength{}));
  }
  // Unlike wrapped(), this is itself a coroutine: the keys and the two views are read when its
  // body runs, so the caller must keep what they refer to alive until then.
  AsyncResult<std::pair<Bytes, Bytes>, WrapKeyError> wrap_key_aes_gcm(const Key& wrapping_key, const Key& key,
                                                                      OptionalByteView iv, OptionalByteView aad,
                                                                      std::optional<std::uint64_t> tag,
                                                                      OptionalApproval approval1,
                                                                      OptionalApproval approval2) override {
    calls.names.push_back("wrap_key_aes_gcm");
    calls.keys = {id_of(wrapping_key), id_of(key)};
    calls.approvals = {std::move(approval1), std::move(approval2)};
    // Records the IV that was asked for. The one that was used is part of gcm_answer and may
    // differ.
    calls.wrap_iv = copy_of(iv);
    calls.aad = copy_of(aad);
    calls.tag_length_bits = tag;
    // gcm_answer is a member, so it is copied into the result and stays available; a test may
    // change it before the call.
    co_return gcm_answer;
  }
  std::expected<std::unique_ptr<AesGcmUnwrapKeyBuilder>, UnwrapKeyBuilderError> create_aes_gcm_unwrap_key_builder(
      KeyType kt, ObjectClass oc, ShareUsers users) override {
    // Serves plain AES-GCM as well as the Quillon form, which is why both appear with this name in
    // the unwrap cases.
    return make<AesGcmUnwrapKeyBuilder>("create_aes_gcm_unwrap_key_builder", kt, oc, std::move(users));
  }
  // WrapKey
  AsyncResult<Bytes, WrapKeyError> wrap_key_aes_no_pad(const Key& wk, const Key& k, std::optional<Bytes> iv,
                                                       OptionalApproval a1, OptionalApproval a2) override {
    return wrapped("wrap_key_aes_no_pad", wk, k, std::move(a1), std::move(a2), std::move(iv));
  }
  AsyncResult<Bytes, WrapKeyError> wrap_key_aes_zero_pad(const Key& wk, const Key& k, std::optional<Bytes> iv,
                                                         OptionalApproval a1, OptionalApproval a2) override {
    return wrapped("wrap_key_aes_zero_pad", wk, k, std::move(a1), std::move(a2), std::move(iv));
  }
  AsyncResult<Bytes, WrapKeyError> wrap_key_aes_pkcs5_pad(const Key& wk, const Key& k, std::optional<Bytes> iv,
                                                          OptionalApproval a1, OptionalApproval a2) override {
    return wrapped("wrap_key_aes_pkcs5_pad", wk, k, std::move(a1), std::move(a2), std::move(iv));
  }
  AsyncResult<Bytes, WrapKeyError> wrap_key_rsa_aes(const Key& wk, const Key& k, RsaAesParams params,
                                                    OptionalApproval a1, OptionalApproval a2) override {
    // Stored here because wrapped() has no parameter for mechanism settings.
    calls.rsa_aes = params;
    return wrapped("wrap_key_rsa_aes", wk, k, std::move(a1), std::move(a2));
  }
  AsyncResult<Bytes, WrapKeyError> wrap_key_rsa_oaep(const Key& wk, const Key& k, std::uint8_t hash,
                                                     std::uint8_t mgf_hash, OptionalApproval a1,
                                                     OptionalApproval a2) override {
    // Same order as on the unwrap side, so both directions compare against a {hash, MGF hash}
    // pair.
    calls.oaep = {hash, mgf_hash};
    return wrapped("wrap_key_rsa_oaep", wk, k, std::move(a1), std::move(a2));
  }
  AsyncResult<Bytes, WrapKeyError> wrap_key_rsa_pkcs_pad(const Key& wk, const Key& k, OptionalApproval a1,
                                                         OptionalApproval a2) override {
    return wrapped("wrap_key_rsa_pkcs_pad", wk, k, std::move(a1), std::move(a2));
  }
  // Unwrap builder factories
  std::expected<std::unique_ptr<WrapKeyContext>, CreateAesWrapKeyContextError> create_aes_no_padding_wrap_key_context(
      std::optional<Bytes>) override {
    // A null pointer converts to a successful result that holds no context, not to an error. Code
    // that used it would have to check for null; the tests here never ask for one.
    return nullptr;
  }
  std::expected<std::unique_ptr<WrapKeyContext>, CreateAesWrapKeyContextError>
  create_aes_pkcs5_padding_wrap_key_context(std::optional<Bytes>) override {
    return nullptr;
  }
  std::expected<std::unique_ptr<WrapKeyContext>, CreateAesWrapKeyContextError> create_aes_zero_padding_wrap_key_context(
      std::optional<Bytes>) override {
    return nullptr;
  }
  std::expected<std::unique_ptr<AesNoPaddingUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_aes_no_padding_unwrap_key_builder(KeyType kt, ObjectClass oc, ShareUsers users) override {
    return make<AesNoPaddingUnwrapKeyBuilder>("create_aes_no_padding_unwrap_key_builder", kt, oc, std::move(users));
  }
  std::expected<std::unique_ptr<AesPkcs5PaddingUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_aes_pkcs5_padding_unwrap_key_builder(KeyType kt, ObjectClass oc, ShareUsers users) override {
    return make<AesPkcs5PaddingUnwrapKeyBuilder>("create_aes_pkcs5_padding_unwrap_key_builder", kt, oc,
                                                 std::move(users));
  }
  std::expected<std::unique_ptr<AesZeroPaddingUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_aes_zero_padding_unwrap_key_builder(KeyType kt, ObjectClass oc, ShareUsers users) override {
    return make<AesZeroPaddingUnwrapKeyBuilder>("create_aes_zero_padding_unwrap_key_builder", kt, oc, std::move(users));
  }
  std::expected<std::unique_ptr<WrapKeyContext>, CreateRsaAesWrapKeyContextError> create_rsa_aes_wrap_key_context(
      RsaAesParams) override {
    return nullptr;
  }
  std::expected<std::unique_ptr<RsaAesUnwrapKeyBuilder>, UnwrapKeyBuilderError> create_rsa_aes_unwrap_key_builder(
      KeyType kt, ObjectClass oc, ShareUsers users) override {
    return make<RsaAesUnwrapKeyBuilder>("create_rsa_aes_unwrap_key_builder", kt, oc, std::move(users));
  }
  std::expected<std::unique_ptr<WrapKeyContext>, CreateRsaAesWrapKeyContextError> create_rsa_pcks_oaep_wrap_context(
      std::uint8_t, std::uint8_t) override {
    return nullptr;
  }
  std::expected<std::unique_ptr<RsaPkcsOaepUnwrapKeyBuilder>, UnwrapKeyBuilderError>
  create_rsa_pkcs_oaep_unwrap_key_builder(KeyType kt, ObjectClass oc, ShareUsers users) override {
    return make<RsaPkcsOaepUnwrapKeyBuilder>("create_rsa_pkcs_oaep_unwrap_key_builder", kt, oc, std::move(users));
  }
  std::unique_ptr<WrapKeyContext> create_rsa_pkcs_wrap_key_context() override { return nullptr; }
  std::expected<std::unique_ptr<RsaPkcsUnwrapKeyBuilder>, UnwrapKeyBuilderError> create_rsa_pkcs_unwrap_key_builder(
      KeyType kt, ObjectClass oc, ShareUsers users) override {
    return make<RsaPkcsUnwrapKeyBuilder>("create_rsa_pkcs_unwrap_key_builder", kt, oc, std::move(users));
  }
};

// The ids differ, so exchanging the two keys in a call shows up as {2, 1} instead of {1, 2}.
const FakeKey kWrapping(1), kKey(2);

std::vector<Attribute> aes_template() {
  // The object class comes before the key type, so finding the type cannot depend on it being
  // first. The label comes last and gives refuse_labels something to reject.
  return {Attribute::ObjectClass(ObjectClass::SecretKey), Attribute::KeyType(KeyType::Aes), Attribute::Label("new")};
}

TEST(WrapKeyDefault, DispatchesEachMechanismToItsOperation) {
  // Every value is distinct, so swapped keys, approvals or hashes show.
  struct Case {
    WrapParams params;
    const char* operation;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> oaep;
    std::optional<RsaAesParams> rsa_aes;
  };
  // The last two rows name the same operation because both GCM forms end in wrap_key_aes_gcm; what
  // differs is how the result is packed, which has its own test below.
  const Case cases[] = {
      {{WrapParams::AesNoPad{Bytes{1}}}, "wrap_key_aes_no_pad", std::nullopt, std::nullopt},
      {{WrapParams::AesZeroPad{}}, "wrap_key_aes_zero_pad", std::nullopt, std::nullopt},
      {{WrapParams::AesPkcsPad{}}, "wrap_key_aes_pkcs5_pad", std::nullopt, std::nullopt},
      {{WrapParams::RsaAes{{256, 4, 6}}}, "wrap_key_rsa_aes", std::nullopt, RsaAesParams{256, 4, 6}},
      {{WrapParams::RsaOaep{3, 5}}, "wrap_key_rsa_oaep", std::pair<std::uint8_t, std::uint8_t>{3, 5}, std::nullopt},
      {{WrapParams::RsaPkcs{}}, "wrap_key_rsa_pkcs_pad", std::nullopt, std::nullopt},
      {{WrapParams::AesGcm{128, Bytes(12, 7), std::nullopt}}, "wrap_key_aes_gcm", std::nullopt, std::nullopt},
      {{WrapParams::QuillonAesGcm{96, std::nullopt}}, "wrap_key_aes_gcm", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // A new session per case keeps earlier names out of the exact comparison below.
    FakeWrapSession session;
    auto result = run_awaitable(session.wrap_key(kWrapping, kKey, c.params, approval(0x11), approval(0x22)));
    ASSERT_TRUE(result.has_value());
    // Comparing the whole vector also proves that no second operation ran.
    EXPECT_EQ(session.calls.names, (std::vector<std::string>{c.operation}));
    EXPECT_EQ(session.calls.keys, (std::vector<std::uint8_t>{kWrapping.id(), kKey.id()}));
    EXPECT_EQ(session.calls.approvals, (std::vector<OptionalApproval>{approval(0x11), approval(0x22)}));
    // For mechanisms other than RSA-OAEP the expected value is nullopt, so stray parameters would
    // fail too.
    EXPECT_EQ(session.calls.oaep, c.oaep);
    EXPECT_EQ(session.calls.rsa_aes, c.rsa_aes);
  }
  // With only the second approval given, it must stay in the second slot and not move up to the
  // first.
  FakeWrapSession one_approval;
  ASSERT_TRUE(
      run_awaitable(one_approval.wrap_key(kWrapping, kKey, {WrapParams::RsaPkcs{}}, std::nullopt, approval(7))));
  EXPECT_EQ(one_approval.calls.approvals, (std::vector<OptionalApproval>{std::nullopt, approval(7)}));
  FakeWrapSession session;
  // On wrap the IV bytes pass through as they are; on unwrap they are converted to an integer.
  ASSERT_TRUE(run_awaitable(
      session.wrap_key(kWrapping, kKey, {WrapParams::AesNoPad{Bytes{1, 2}}}, std::nullopt, std::nullopt)));
  EXPECT_EQ(session.calls.wrap_iv, (Bytes{1, 2}));
}

TEST(WrapKeyDefault, AesGcmKeepsTheIvApartAndQuillonPrependsIt) {
  FakeWrapSession session;
  // The requested IV is twelve bytes of 7 and the fake answers with twelve of 0xAB, so the checks
  // can tell which of the two ends up where.
  auto with_iv = run_awaitable(
      session.wrap_key(kWrapping, kKey, {WrapParams::AesGcm{128, Bytes(12, 7), Bytes{5}}}, std::nullopt, std::nullopt));
  ASSERT_TRUE(with_iv.has_value());
  // The returned IV is the one from the answer, not the one requested, and it is kept apart from
  // the wrapped key {1, 2, 3}.
  EXPECT_EQ(*with_iv, (WrappedKey{WrappedKey::WithIv{Bytes(12, 0xAB), Bytes{1, 2, 3}}}));
  EXPECT_EQ(session.calls.wrap_iv, Bytes(12, 7));
  EXPECT_EQ(session.calls.aad, Bytes{5});

  FakeWrapSession quillon;
  auto plain = run_awaitable(
      quillon.wrap_key(kWrapping, kKey, {WrapParams::QuillonAesGcm{96, std::nullopt}}, std::nullopt, std::nullopt));
  ASSERT_TRUE(plain.has_value());
  // The expected blob is the 12 IV bytes followed by the 3 key bytes, 15 in all.
  Bytes expected(12, 0xAB);
  // GCC 12 misreads growing the vector here as an access past its old block (a false positive).
  QUILLON_GCC_ACCESS_WARNINGS_OFF
  expected.insert(expected.end(), {1, 2, 3});
  QUILLON_GCC_ACCESS_WARNINGS_ON
  EXPECT_EQ(*plain, (WrappedKey{WrappedKey::Plain{expected}}));
  EXPECT_EQ(quillon.calls.wrap_iv, std::nullopt);  // the HSM chooses the IV
  // 96 differs from the 128 used elsewhere, so a fixed tag length would fail.
  EXPECT_EQ(quillon.calls.tag_length_bits, 96u);
}

TEST(WrapKeyQuillonAesGcm, UnexpectedIvLengthIsAProviderFailure) {
  // Created before the operation so that the message logged during it is captured.
  LogCapture logs;
  FakeWrapSession session;
  // Unwrapping splits a blob after its first 12 bytes, so a blob that began with a 16-byte IV
  // could not be taken apart correctly. Wrapping must fail instead of returning one.
  session.gcm_answer.first = Bytes(16, 0);
  auto result =
      run_awaitable(session.wrap_key_quillon_aes_gcm(kWrapping, kKey, std::nullopt, 128, std::nullopt, std::nullopt));
  ASSERT_FALSE(result.has_value());
  // The caller sees a general failure text; the actual length appears in the log alone.
  EXPECT_EQ(result.error().to_string(), "The requested function could not be performed.");
  EXPECT_TRUE(logs.contains(log::Level::Error, "AES GCM IV unexpected byte length: 16"));
}

TEST(UnwrapKeyQuillonAesGcm, SplitsTheBlob) {
  struct Case {
    std::size_t blob_length;
    bool reaches_builder;
  };
  // The boundary is 12: a blob of 11 is one byte short, 12 is accepted and leaves an empty wrapped
  // key, and 20 splits into 12 and 8.
  for (Case c : {Case{11, false}, Case{12, true}, Case{20, true}}) {
    LogCapture logs;
    Calls calls;
    Bytes blob(c.blob_length);
    // Each byte equals its index, so a split at the wrong place shows: for 20 bytes the IV is 0 to
    // 11 and the wrapped key 12 to 19.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i);
    // The temporary builder is an rvalue, as the unwrap operations demand, and lives until the end
    // of this full expression, by which time run_awaitable has returned the result. The qualified
    // name selects the inherited implementation, which calls back into the fake's
    // unwrap_key_aes_gcm.
    auto result = run_awaitable(FakeUnwrapBuilder(calls).AesGcmUnwrapKeyBuilder::unwrap_key_quillon_aes_gcm(
        kWrapping, blob, std::nullopt, 128, std::nullopt));
    if (!c.reaches_builder) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), "The input data to the cryptographic operation was invalid.");
      // The length is checked before the primitive operation is called.
      EXPECT_TRUE(calls.names.empty());
      EXPECT_TRUE(logs.contains(log::Level::Error, "Expect length of wrapped key data to be at least 12 bytes"));
      // There is no recorded IV or wrapped key to compare for a refused blob.
      continue;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(calls.iv, Bytes(blob.begin(), blob.begin() + 12));
    EXPECT_EQ(calls.wrapped, Bytes(blob.begin() + 12, blob.end()));
  }
}

TEST(UnwrapKeyDefault, SelectsTheBuilderFactoryByMechanism) {
  struct Case {
    UnwrapParams params;
    const char* factory;
    const char* operation;
  };
  // Both GCM rows expect the same factory and operation. The Quillon row takes its IV from the
  // blob, the plain row from its parameters.
  const Case cases[] = {
      {{UnwrapParams::AesZeroPad{}}, "create_aes_zero_padding_unwrap_key_builder", "unwrap_key_aes_zero_padding"},
      {{UnwrapParams::AesPkcsPad{}}, "create_aes_pkcs5_padding_unwrap_key_builder", "unwrap_key_aes_pkcs5_padding"},
      {{UnwrapParams::AesNoPad{}}, "create_aes_no_padding_unwrap_key_builder", "unwrap_key_aes_no_padding"},
      {{UnwrapParams::RsaAes{{192, 3, 5}}}, "create_rsa_aes_unwrap_key_builder", "unwrap_key_rsa_aes"},
      {{UnwrapParams::RsaOaep{2, 6}}, "create_rsa_pkcs_oaep_unwrap_key_builder", "unwrap_key_rsa_pkcs_oaep"},
      {{UnwrapParams::RsaPkcs{}}, "create_rsa_pkcs_unwrap_key_builder", "unwrap_key_rsa_pkcs"},
      {{UnwrapParams::AesGcm{128, Bytes(12, 1), std::nullopt}},
       "create_aes_gcm_unwrap_key_builder",
       "unwrap_key_aes_gcm"},
      {{UnwrapParams::QuillonAesGcm{128, std::nullopt}}, "create_aes_gcm_unwrap_key_builder", "unwrap_key_aes_gcm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    FakeWrapSession session;
    // 24 bytes are enough for every row, including the Quillon one, which uses up 12 of them as
    // the IV.
    auto result = run_awaitable(session.unwrap_key(Bytes(24, 3), kWrapping, aes_template(), c.params, approval(0x33),
                                                   std::vector<std::string>{"bob"}));
    ASSERT_TRUE(result.has_value());
    // The factory must come first, followed by one operation on the builder it returned.
    EXPECT_EQ(session.calls.names, (std::vector<std::string>{c.factory, c.operation}));
    EXPECT_EQ(session.calls.keys, (std::vector<std::uint8_t>{kWrapping.id()}));
    EXPECT_EQ(session.calls.approvals, (std::vector<OptionalApproval>{approval(0x33)}));
    const bool oaep = std::holds_alternative<UnwrapParams::RsaOaep>(c.params.value);
    // Other mechanisms must leave the field empty, so the expected value depends on which
    // alternative the case holds.
    EXPECT_EQ(session.calls.oaep, oaep ? std::optional(std::pair<std::uint8_t, std::uint8_t>{2, 6}) : std::nullopt);
    const bool rsa_aes = std::holds_alternative<UnwrapParams::RsaAes>(c.params.value);
    EXPECT_EQ(session.calls.rsa_aes, rsa_aes ? std::optional(RsaAesParams{192, 3, 5}) : std::nullopt);
    // This and the object class are not passed to unwrap_key as arguments; they are read out of
    // the template.
    EXPECT_EQ(session.calls.key_type, KeyType::Aes);
    EXPECT_EQ(session.calls.object_class, ObjectClass::SecretKey);
    EXPECT_EQ(session.calls.share_users, (std::vector<std::string>{"bob"}));
    // The key type and object class used to choose the builder are still added to it, in the
    // template's order.
    EXPECT_EQ(session.calls.template_attributes, aes_template());
  }
}

TEST(UnwrapKeyDefault, AesKeyWrapIvIsReadLittleEndian) {
  FakeWrapSession session;
  ASSERT_TRUE(run_awaitable(session.unwrap_key(Bytes(24), kWrapping, aes_template(),
                                               {UnwrapParams::AesNoPad{Bytes{1, 2, 3, 4, 5, 6, 7, 8}}}, std::nullopt,
                                               std::nullopt)));
  // The first byte is the lowest: 0x01 + (0x02 << 8) and so on up to 0x08 << 56. Reading it
  // big-endian would give 0x0102030405060708.
  EXPECT_EQ(session.calls.key_wrap_iv, 0x0807060504030201ULL);

  FakeWrapSession absent;
  ASSERT_TRUE(run_awaitable(absent.unwrap_key(Bytes(24), kWrapping, aes_template(), {UnwrapParams::AesPkcsPad{}},
                                              std::nullopt, std::nullopt)));
  // An IV that was not given stays absent and is not turned into zero.
  EXPECT_EQ(absent.calls.key_wrap_iv, std::nullopt);

  FakeWrapSession wrong;
  // 16 bytes do not fit the 64-bit integer the builder takes, so the call is refused and not cut
  // short.
  auto refused = run_awaitable(wrong.unwrap_key(Bytes(24), kWrapping, aes_template(),
                                                {UnwrapParams::AesNoPad{Bytes(16)}}, std::nullopt, std::nullopt));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "IV for unwrap must be 8 bytes");
  // The factory is listed but no unwrap operation, so the IV length is checked after the builder
  // has been created.
  EXPECT_EQ(wrong.calls.names, (std::vector<std::string>{"create_aes_no_padding_unwrap_key_builder"}));
}

TEST(UnwrapKeyDefault, TemplateMustNameKeyTypeThenObjectClass) {
  struct Case {
    std::vector<Attribute> template_attributes;
    const char* logged;
  };
  // The empty template lacks both parts and reports the key type, which shows that the key type is
  // looked for first. The object class is reported once a key type is present.
  const Case cases[] = {
      {{Attribute::ObjectClass(ObjectClass::SecretKey)}, "No Key Type specified for unwrap"},
      {{}, "No Key Type specified for unwrap"},
      {{Attribute::KeyType(KeyType::Aes)}, "No Object Class specified for unwrap"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    FakeWrapSession session;
    auto result = run_awaitable(session.unwrap_key(Bytes(24), kWrapping, c.template_attributes,
                                                   {UnwrapParams::AesZeroPad{}}, std::nullopt, std::nullopt));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Incomplete template");
    // Exactly one message: the search stops at the first missing part. Being an ASSERT, it also
    // guards the index below.
    ASSERT_EQ(logs.events().size(), 1u);
    EXPECT_EQ(logs.events()[0].message, c.logged);
    // The template is examined before any factory is called, so a refusal creates no builder.
    EXPECT_TRUE(session.calls.names.empty());
  }
}

TEST(UnwrapKeyDefault, FirstKeyTypeSelectsAndBothAreAdded) {
  FakeWrapSession session;
  // A duplicate key type is not an error here: Rsa comes first and picks the builder, while Aes is
  // passed on with the rest.
  std::vector<Attribute> tmpl{Attribute::KeyType(KeyType::Rsa), Attribute::KeyType(KeyType::Aes),
                              Attribute::ObjectClass(ObjectClass::PrivateKey)};
  ASSERT_TRUE(run_awaitable(
      session.unwrap_key(Bytes(24), kWrapping, tmpl, {UnwrapParams::RsaPkcs{}}, std::nullopt, std::nullopt)));
  EXPECT_EQ(session.calls.key_type, KeyType::Rsa);
  // Both key types reach the builder unchanged and in order; it is left to the builder to accept
  // or refuse the second one.
  EXPECT_EQ(session.calls.template_attributes, tmpl);
}

TEST(UnwrapKeyDefault, BuilderFailuresBecomeUnwrapErrors) {
  FakeWrapSession refused_attribute;
  // The label is the template's last attribute, so the refusal arrives after the other two were
  // accepted.
  refused_attribute.calls.refuse_labels = true;
  auto attribute = run_awaitable(refused_attribute.unwrap_key(
      Bytes(24), kWrapping, aes_template(), {UnwrapParams::AesZeroPad{}}, std::nullopt, std::nullopt));
  ASSERT_FALSE(attribute.has_value());
  EXPECT_EQ(attribute.error().to_string(), "Unsupported attribute (Label)");
  EXPECT_EQ(refused_attribute.calls.names.size(), 1u);  // the unwrap never ran

  FakeWrapSession refused_pair;
  // The error names Rsa although the template asks for Aes, so a matching text can only have come
  // from the factory's own error and not from one rebuilt out of the template.
  refused_pair.calls.factory_failure = UnwrapKeyBuilderError(UnwrapKeyBuilderErrorCases::KeyTypeObjectClassNotSupported{
      ObjectClass::SecretKey, KeyType::Rsa, ErrorWrapUnwrapMechanism::AesNoPad});
  auto pair = run_awaitable(refused_pair.unwrap_key(Bytes(24), kWrapping, aes_template(), {UnwrapParams::AesNoPad{}},
                                                    std::nullopt, std::nullopt));
  ASSERT_FALSE(pair.has_value());
  // Compared with the stored error's text instead of a literal: the point is that the text
  // survives the conversion, whatever its wording.
  EXPECT_EQ(pair.error().to_string(), refused_pair.calls.factory_failure->to_string());
  // The cause answer is checked after the conversion as well as the text.
  EXPECT_FALSE(pair.error().error_cause());
}

}  // namespace
}  // namespace quillon::core
