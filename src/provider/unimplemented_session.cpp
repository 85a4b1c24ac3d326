/*
 * Answers the session operations with an error that says the operation is not implemented, without
 * reading an argument or any state. Apart from three methods, a body is just a Refusal holding the
 * method's name; its conversion operator learns the error type from the method's return type and
 * calls not_implemented, which picks at compile time a case that type offers. The two
 * last_logged_in methods have no error to return and give an empty optional, and
 * create_rsa_pkcs_wrap_key_context returns a context whose wrap refuses later.
 */
#include "provider/unimplemented_session.hpp"

#include "core/common_errors.hpp"
#include "core/session/provider_records.hpp"
#include "core/user.hpp"

#include <concepts>
#include <type_traits>

namespace quillon::provider {
namespace {

// Holds when NotImplemented is a type nested in the error, can be made from empty braces and
// converts into the error. The `typename` matters: an enumerator of that name fails here and is
// left to HasNotImplementedKind. LoginError is one that passes, as ClusterStateUpdater builds it
// in just this way.
template <class E>
concept HasNotImplementedCase = requires {
  E(typename E::NotImplemented{});
};
// Holds when NotImplemented is a value, such as an enumerator of the error itself or of an enum
// nested in it. Without `typename` the name is read as a value, so a nested type of that name does
// not match.
template <class E>
concept HasNotImplementedKind = requires {
  E(E::NotImplemented);
};
// The string in the parameter list is never created; it only gives the expression an operand of
// the right type.
template <class E>
concept HasOperationNotImplementedCase = requires(std::string operation) {
  E(typename E::OperationNotImplemented{std::move(operation)});
};
// Asks for a ProviderError case that can be filled with text. An error whose ProviderError holds
// something a string cannot initialise fails this test and, if no earlier one matched, falls
// through to the last branch of not_implemented.
template <class E>
concept HasProviderReasonCase = requires(std::string reason) {
  E(typename E::ProviderError{std::move(reason)});
};

// The first case of a variant error that carries an arbitrary boxed error.
template <class Variant>
struct FirstBoxedCase {
  using type = void;
};
// Peels one case off the list per step and keeps it if it derives from BoxedInner, else takes the
// answer for the rest. Given three cases of which the second and third are boxed, the innermost
// step yields the third, the next replaces it with the second and the outermost passes that on, so
// the earliest wins. An exhausted list matches the primary template and yields void, which
// HasBoxedCase reads as no boxed case.
template <class C, class... Cs>
struct FirstBoxedCase<core::detail::VariantCases<C, Cs...>> {
  using type = std::conditional_t<std::is_base_of_v<core::BoxedInner, C>, C,
                                  typename FirstBoxedCase<core::detail::VariantCases<Cs...>>::type>;
};
// The left half is checked first, so an error type that has no CaseTypes just fails the concept
// instead of breaking the build.
template <class E>
concept HasBoxedCase = requires {
  typename E::CaseTypes;
}
&&!std::is_void_v<typename FirstBoxedCase<typename E::CaseTypes>::type>;

// The family's own "not implemented" case where it has one, else the
// provider's `OperationNotImplemented` naming the operation.
template <class E>
E not_implemented(std::string_view operation) {
  // Built ahead of the choice because the boxed, text and final branches each use it. The
  // operation is copied into a string of its own, so the error does not depend on what the
  // string_view points to.
  core::CommonProviderError provider(core::CommonProviderError::OperationNotImplemented{std::string(operation)});
  // The branches are tried in order and the first match wins. Those not taken are discarded for
  // this E, so each may name members that other error types lack. An error with a plain
  // NotImplemented case loses the operation's name, since that case is built from empty braces.
  if constexpr (HasNotImplementedCase<E>) {
    return E(typename E::NotImplemented{});
  } else if constexpr (HasNotImplementedKind<E>) {
    return E(E::NotImplemented);
  } else if constexpr (HasOperationNotImplementedCase<E>) {
    // The family's own case is preferred to wrapping the provider error, so a caller finds it
    // directly and it still carries the operation's name.
    return E(typename E::OperationNotImplemented{std::string(operation)});
  } else if constexpr (!std::is_constructible_v<E, core::CommonProviderError> && HasBoxedCase<E>) {
    // Errors of the builders have no provider case; the refusal travels boxed.
    using Boxed = typename FirstBoxedCase<typename E::CaseTypes>::type;
    // This branch requires that E cannot be built from a CommonProviderError, so an error that can
    // is never boxed here. The case is default-constructed and its error member filled afterwards;
    // the provider error stays whole inside the box rather than being reduced to text.
    Boxed boxed;
    boxed.error = core::box_error(std::move(provider));
    return E(std::move(boxed));
  } else if constexpr (HasProviderReasonCase<E>) {
    // Only the text of the provider error survives, so a caller cannot match on its
    // OperationNotImplemented case. This test precedes the last one, so an error that accepts both
    // the text and a CommonProviderError gets the text.
    return E(typename E::ProviderError{provider.to_string()});
  } else {
    // Reached only when the tests above failed, so it stops the build for an error type with no
    // way to carry the refusal. A new operation whose error trips it needs one of the cases above,
    // or a constructor from CommonProviderError, before it can return a Refusal.
    static_assert(std::is_constructible_v<E, core::CommonProviderError>, "no case to say 'not implemented'");
    return E(std::move(provider));
  }
}

// Becomes the refusal of whichever result the operation returns.
struct Refusal {
  // A view, not a copy: the methods pass string literals, which last for the whole program, and
  // the conversion copies the text when the error needs it. Both template parameters below are
  // deduced from the result being built. For login that is expected<void, LoginError>, so T is
  // void and E is LoginError, and the one-line body needs no types spelt out.
  std::string_view operation;
  template <class T, class E>
  operator std::expected<T, E>() const {
    // The value side is never filled, so T need not be constructible; streams, builders and void
    // are handled alike.
    return std::unexpected(not_implemented<E>(operation));
  }
};

// A free coroutine taking the view by value, so its frame holds its own copy of the view. The
// context that called it may be destroyed before the result is awaited; a member coroutine reading
// operation_ after that would touch a dead object.
core::AsyncResult<core::Bytes, core::WrapKeyError> refuse_wrap(std::string_view operation) {
  co_return Refusal{operation};
}

// The context the RSA PKCS wrap hands out; its wrap refuses like the rest.
class UnimplementedWrapKeyContext final : public core::WrapKeyContext {
 public:
  // The text is not copied, so it must outlive the context. The one place that makes a context
  // passes a literal.
  explicit UnimplementedWrapKeyContext(std::string_view operation) : operation_(operation) {}
  // Not a coroutine itself: it reads operation_ during the call, while the context still exists,
  // and hands the view on. The two key references are dropped here, so the keys need not outlive
  // the call.
  core::AsyncResult<core::Bytes, core::WrapKeyError> wrap(const core::Key&, const core::Key&) const override {
    return refuse_wrap(operation_);
  }
  // Asking for the IV or the block size is not refused, since these signatures carry no error; the
  // answer is that there is none.
  std::optional<core::Bytes> iv() const override { return std::nullopt; }
  std::optional<std::uint8_t> block_size() const override { return std::nullopt; }

 private:
  std::string_view operation_;
};

}  // namespace

// The name in each Refusal is written by hand and nothing ties it to the method, so renaming a
// method means changing its literal too. The key is not looked at, hence a key of any kind gets
// the same refusal. The refusal is the coroutine's result, so a caller sees it only after
// awaiting.
core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError> UnimplementedSession::aes_cbc_encrypt(
    const core::Key&, std::array<std::uint8_t, 16>) {
  co_return Refusal{"aes_cbc_encrypt"};
}

core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError> UnimplementedSession::aes_cbc_pkcs7_encrypt(
    const core::Key&, std::array<std::uint8_t, 16>) {
  co_return Refusal{"aes_cbc_pkcs7_encrypt"};
}

core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError> UnimplementedSession::aes_cbc_decrypt(
    const core::Key&, std::array<std::uint8_t, 16>) {
  co_return Refusal{"aes_cbc_decrypt"};
}

core::AsyncResult<core::AesCbc::Context, core::aes_cbc::OperationError> UnimplementedSession::aes_cbc_pkcs7_decrypt(
    const core::Key&, std::array<std::uint8_t, 16>) {
  co_return Refusal{"aes_cbc_pkcs7_decrypt"};
}

// A plain function, not a coroutine: the refusal is there as soon as the call returns, and no
// builder exists for the caller to configure. The key type, object class and share users are
// ignored, so no combination of them is reported as invalid.
std::expected<std::unique_ptr<core::AesCbcUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
UnimplementedSession::create_aes_cbc_no_padding_unwrap_key_builder(core::KeyType, core::ObjectClass, core::ShareUsers) {
  return Refusal{"create_aes_cbc_no_padding_unwrap_key_builder"};
}

// The ByteView is not read, so the bytes need not stay valid while the result is awaited. The
// refusal takes the place of the cipher streams, so there is no stream for the caller to finish or
// drop.
core::AsyncResult<core::AesCtr::CipherStreams, core::aes_ctr::OperationError> UnimplementedSession::aes_ctr_encrypt(
    const core::Key&, std::uint64_t, core::ByteView) {
  co_return Refusal{"aes_ctr_encrypt"};
}

core::AsyncResult<core::AesCtr::CipherStreams, core::aes_ctr::OperationError> UnimplementedSession::aes_ctr_decrypt(
    const core::Key&, std::uint64_t, core::ByteView) {
  co_return Refusal{"aes_ctr_decrypt"};
}

core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError> UnimplementedSession::aes_ecb_encrypt(
    const core::Key&) {
  co_return Refusal{"aes_ecb_encrypt"};
}

core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError> UnimplementedSession::aes_ecb_pkcs7_encrypt(
    const core::Key&) {
  co_return Refusal{"aes_ecb_pkcs7_encrypt"};
}

core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError> UnimplementedSession::aes_ecb_decrypt(
    const core::Key&) {
  co_return Refusal{"aes_ecb_decrypt"};
}

core::AsyncResult<core::AesEcb::Context, core::aes_ecb::OperationError> UnimplementedSession::aes_ecb_pkcs7_decrypt(
    const core::Key&) {
  co_return Refusal{"aes_ecb_pkcs7_decrypt"};
}

core::AsyncResult<core::AesGcm::EncryptStreams, core::aes_gcm::OperationError> UnimplementedSession::encrypt_aes_gcm(
    const core::Key&, core::OptionalByteView, core::OptionalByteView, std::optional<std::uint64_t>) {
  co_return Refusal{"encrypt_aes_gcm"};
}

// Success here would carry no value, only the word that encryption may go ahead, so it matters
// that the answer is the error. A caller that validates first stops here and does not reach
// encrypt_aes_gcm.
core::AsyncResult<void, core::aes_gcm::OperationError> UnimplementedSession::validate_encrypt_aes_gcm(
    const core::Key&, core::OptionalByteView, std::optional<std::uint64_t>) {
  co_return Refusal{"validate_encrypt_aes_gcm"};
}

core::AsyncResult<void, core::aes_gcm::OperationError> UnimplementedSession::validate_encrypt_quillon_aes_gcm(
    const core::Key&, std::optional<std::uint64_t>) {
  co_return Refusal{"validate_encrypt_quillon_aes_gcm"};
}

core::AsyncResult<core::AesGcm::EncryptStreams, core::aes_gcm::OperationError>
UnimplementedSession::encrypt_quillon_aes_gcm(const core::Key&, core::OptionalByteView, std::optional<std::uint64_t>) {
  co_return Refusal{"encrypt_quillon_aes_gcm"};
}

// Shares its error type with the encrypting check, so both refusals take the same case; only the
// operation name, where the case keeps it, tells them apart.
core::AsyncResult<void, core::aes_gcm::OperationError> UnimplementedSession::validate_decrypt_aes_gcm(
    const core::Key&, core::OptionalByteView, std::optional<std::uint64_t>) {
  co_return Refusal{"validate_decrypt_aes_gcm"};
}

core::AsyncResult<void, core::aes_gcm::OperationError> UnimplementedSession::validate_decrypt_quillon_aes_gcm(
    const core::Key&, std::optional<std::uint64_t>) {
  co_return Refusal{"validate_decrypt_quillon_aes_gcm"};
}

core::AsyncResult<core::AesGcm::CipherStreams, core::aes_gcm::OperationError> UnimplementedSession::decrypt_aes_gcm(
    const core::Key&, core::OptionalByteView, core::OptionalByteView, std::optional<std::uint64_t>) {
  co_return Refusal{"decrypt_aes_gcm"};
}

core::AsyncResult<core::AesGcm::CipherStreams, core::aes_gcm::OperationError>
UnimplementedSession::decrypt_quillon_aes_gcm(const core::Key&, core::OptionalByteView, std::optional<std::uint64_t>) {
  co_return Refusal{"decrypt_quillon_aes_gcm"};
}

std::expected<std::unique_ptr<core::AesGcmWrapKeyContext>, core::CreateAesGcmWrapKeyContextError>
UnimplementedSession::create_aes_gcm_wrap_key_context(core::OptionalByteView, std::optional<std::uint64_t>) {
  return Refusal{"create_aes_gcm_wrap_key_context"};
}

// The refusal replaces the pair as a whole, so there is no partial result to handle. The approvals
// are received by value and dropped unused.
core::AsyncResult<std::pair<core::Bytes, core::Bytes>, core::WrapKeyError> UnimplementedSession::wrap_key_aes_gcm(
    const core::Key&, const core::Key&, core::OptionalByteView, core::OptionalByteView, std::optional<std::uint64_t>,
    core::OptionalApproval, core::OptionalApproval) {
  co_return Refusal{"wrap_key_aes_gcm"};
}

std::expected<std::unique_ptr<core::AesGcmUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
UnimplementedSession::create_aes_gcm_unwrap_key_builder(core::KeyType, core::ObjectClass, core::ShareUsers) {
  return Refusal{"create_aes_gcm_unwrap_key_builder"};
}

// Two error types are in play: the stream error is part of the streams' type, while the operation
// error belongs to the call that would open them. The refusal converts to the outer one, so it
// shows up before any data is fed in.
core::AsyncResult<core::Streams<core::Bytes, core::SignStatus<core::Bytes>, core::cmac::CmacSignStreamError>,
                  core::cmac::CmacSignOperationError>
UnimplementedSession::cmac_sign(const core::Key&) {
  co_return Refusal{"cmac_sign"};
}

core::AsyncResult<core::Streams<core::VerifyInputData, core::VerifyStatus, core::cmac::CmacVerifyStreamError>,
                  core::cmac::CmacVerifyOperationError>
UnimplementedSession::cmac_verify(const core::Key&) {
  co_return Refusal{"cmac_verify"};
}

core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError> UnimplementedSession::des3_ecb_encrypt(
    const core::Key&) {
  co_return Refusal{"des3_ecb_encrypt"};
}

core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError> UnimplementedSession::des3_ecb_pkcs7_encrypt(
    const core::Key&) {
  co_return Refusal{"des3_ecb_pkcs7_encrypt"};
}

core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError> UnimplementedSession::des3_ecb_decrypt(
    const core::Key&) {
  co_return Refusal{"des3_ecb_decrypt"};
}

core::AsyncResult<core::Des3Ecb::Context, core::des3_ecb::OperationError> UnimplementedSession::des3_ecb_pkcs7_decrypt(
    const core::Key&) {
  co_return Refusal{"des3_ecb_pkcs7_decrypt"};
}

core::AsyncResult<core::DigestStreams, core::digest::DigestError> UnimplementedSession::create_digest(
    core::DigestMechanism) {
  co_return Refusal{"create_digest"};
}

// The array is 8 bytes, the block size of triple DES, where the AES-CBC methods take 16. Its type
// fixes the length at compile time, so a wrong length cannot reach this body.
core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError> UnimplementedSession::des3_cbc_encrypt(
    const core::Key&, std::array<std::uint8_t, 8>) {
  co_return Refusal{"des3_cbc_encrypt"};
}

core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError> UnimplementedSession::des3_cbc_pkcs7_encrypt(
    const core::Key&, std::array<std::uint8_t, 8>) {
  co_return Refusal{"des3_cbc_pkcs7_encrypt"};
}

core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError> UnimplementedSession::des3_cbc_decrypt(
    const core::Key&, std::array<std::uint8_t, 8>) {
  co_return Refusal{"des3_cbc_decrypt"};
}

core::AsyncResult<core::Des3Cbc::Context, core::des3_cbc::OperationError> UnimplementedSession::des3_cbc_pkcs7_decrypt(
    const core::Key&, std::array<std::uint8_t, 8>) {
  co_return Refusal{"des3_cbc_pkcs7_decrypt"};
}

// The approval is not looked at, so passing one or none gives the same error.
core::AsyncResult<core::EcdsaSignVerify::SignStreams, core::EcdsaSignVerify::Error>
UnimplementedSession::ecdsa_sign_with_no_digest(const core::Key&, core::OptionalApproval) {
  co_return Refusal{"ecdsa_sign_with_no_digest"};
}

core::AsyncResult<core::EcdsaSignVerify::SignStreams, core::EcdsaSignVerify::Error>
UnimplementedSession::ecdsa_sign_with_digest(const core::Key&, core::DigestMechanism, core::OptionalApproval) {
  co_return Refusal{"ecdsa_sign_with_digest"};
}

core::AsyncResult<core::EcdsaSignVerify::VerifyStreams, core::EcdsaSignVerify::Error>
UnimplementedSession::ecdsa_verify_with_no_digest(const core::Key&) {
  co_return Refusal{"ecdsa_verify_with_no_digest"};
}

core::AsyncResult<core::EcdsaSignVerify::VerifyStreams, core::EcdsaSignVerify::Error>
UnimplementedSession::ecdsa_verify_with_digest(const core::Key&, core::DigestMechanism) {
  co_return Refusal{"ecdsa_verify_with_digest"};
}

core::AsyncResult<core::Streams<core::Bytes, core::SignStatus<core::Bytes>, core::hmac::HmacSignStreamError>,
                  core::hmac::HmacSignOperationError>
UnimplementedSession::hmac_sign(const core::Key&, std::uint8_t) {
  co_return Refusal{"hmac_sign"};
}

core::AsyncResult<core::Streams<core::HmacVerifyInputData, core::VerifyStatus, core::hmac::HmacVerifyStreamError>,
                  core::hmac::HmacVerifyOperationError>
UnimplementedSession::hmac_verify(const core::Key&, std::uint8_t) {
  co_return Refusal{"hmac_verify"};
}

// Returns an error and not an empty buffer, so a missing random value cannot be taken for a real
// one. The length is not tested: a request for 0 bytes is refused as well.
core::AsyncResult<core::Bytes, core::generate_random::RandomGenerationError> UnimplementedSession::generate_random(
    std::size_t) {
  co_return Refusal{"generate_random"};
}

core::AsyncResult<core::RsaNoPaddingSignVerify::SignStreams, core::RsaNoPaddingSignVerify::Error>
UnimplementedSession::rsa_no_padding_sign(const core::Key&) {
  co_return Refusal{"rsa_no_padding_sign"};
}

// The extra bytes are not compared with anything, so a mismatch is never reported; the answer is a
// refusal, as for the unchecked method.
core::AsyncResult<core::RsaNoPaddingSignVerify::SignStreams, core::RsaNoPaddingSignVerify::Error>
UnimplementedSession::rsa_no_padding_sign_checked(const core::Key&, core::Bytes) {
  co_return Refusal{"rsa_no_padding_sign_checked"};
}

core::AsyncResult<core::RsaNoPaddingSignVerify::VerifyStreams, core::RsaNoPaddingSignVerify::Error>
UnimplementedSession::rsa_no_padding_verify(const core::Key&) {
  co_return Refusal{"rsa_no_padding_verify"};
}

core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::EncryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
UnimplementedSession::rsa_no_padding_public_key_encrypt(const core::Key&) {
  co_return Refusal{"rsa_no_padding_public_key_encrypt"};
}

core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::EncryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
UnimplementedSession::rsa_no_padding_public_key_encrypt_checked(const core::Key&, core::Bytes) {
  co_return Refusal{"rsa_no_padding_public_key_encrypt_checked"};
}

core::AsyncResult<core::RsaNoPaddingEncryptDecrypt::DecryptStreams, core::RsaNoPaddingEncryptDecrypt::Error>
UnimplementedSession::rsa_no_padding_private_key_decrypt(const core::Key&) {
  co_return Refusal{"rsa_no_padding_private_key_decrypt"};
}

core::AsyncResult<
    core::Streams<core::Bytes, core::SignRecoverStatus, core::RsaPkcsSignRecoverVerifyRecover::StreamError>,
    core::RsaPkcsSignRecoverVerifyRecover::Error>
UnimplementedSession::rsa_pkcs_sign_recover(const core::Key&) {
  co_return Refusal{"rsa_pkcs_sign_recover"};
}

core::AsyncResult<
    core::Streams<core::Bytes, core::VerifyRecoverStatus, core::RsaPkcsSignRecoverVerifyRecover::StreamError>,
    core::RsaPkcsSignRecoverVerifyRecover::Error>
UnimplementedSession::rsa_pkcs_verify_recover(const core::Key&) {
  co_return Refusal{"rsa_pkcs_verify_recover"};
}

// A missing digest and a named one are treated alike, since the optional is never opened.
core::AsyncResult<core::RsaPkcsSignVerify::SignStreams, core::RsaPkcsSignVerify::Error>
UnimplementedSession::rsa_pkcs_sign(const core::Key&, std::optional<core::DigestMechanism>, core::OptionalApproval) {
  co_return Refusal{"rsa_pkcs_sign"};
}

core::AsyncResult<core::RsaPkcsSignVerify::VerifyStreams, core::RsaPkcsSignVerify::Error>
UnimplementedSession::rsa_pkcs_verify(const core::Key&, std::optional<core::DigestMechanism>) {
  co_return Refusal{"rsa_pkcs_verify"};
}

core::AsyncResult<core::RsaPkcsEncryptDecrypt::CipherStreams, core::RsaPkcsEncryptDecrypt::Error>
UnimplementedSession::rsa_pkcs_encrypt(const core::Key&) {
  co_return Refusal{"rsa_pkcs_encrypt"};
}

core::AsyncResult<core::RsaPkcsEncryptDecrypt::CipherStreams, core::RsaPkcsEncryptDecrypt::Error>
UnimplementedSession::rsa_pkcs_decrypt(const core::Key&) {
  co_return Refusal{"rsa_pkcs_decrypt"};
}

// The two small numbers are not range-checked, so a value that names nothing still yields the
// refusal rather than a parameter error.
core::AsyncResult<core::RsaPkcsOaepEncryptDecrypt::CipherStreams, core::RsaPkcsOaepEncryptDecrypt::Error>
UnimplementedSession::rsa_pkcs_oaep_encrypt(const core::Key&, std::uint8_t, std::uint8_t) {
  co_return Refusal{"rsa_pkcs_oaep_encrypt"};
}

core::AsyncResult<core::RsaPkcsOaepEncryptDecrypt::CipherStreams, core::RsaPkcsOaepEncryptDecrypt::Error>
UnimplementedSession::rsa_pkcs_oaep_decrypt(const core::Key&, std::uint8_t, std::uint8_t) {
  co_return Refusal{"rsa_pkcs_oaep_decrypt"};
}

core::AsyncResult<core::RsaPkcsPssSignVerify::SignStreams, core::RsaPkcsPssSignVerify::Error>
UnimplementedSession::rsa_pkcs_pss_sign_with_no_digest(const core::Key&, std::uint64_t, std::uint8_t,
                                                       core::OptionalApproval) {
  co_return Refusal{"rsa_pkcs_pss_sign_with_no_digest"};
}

core::AsyncResult<core::RsaPkcsPssSignVerify::VerifyStreams, core::RsaPkcsPssSignVerify::Error>
UnimplementedSession::rsa_pkcs_pss_verify_with_no_digest(const core::Key&, std::uint64_t, std::uint8_t) {
  co_return Refusal{"rsa_pkcs_pss_verify_with_no_digest"};
}

core::AsyncResult<core::RsaPkcsPssSignVerify::SignStreams, core::RsaPkcsPssSignVerify::Error>
UnimplementedSession::rsa_pkcs_pss_sign_with_digest(const core::Key&, std::uint64_t, std::uint8_t,
                                                    core::OptionalApproval) {
  co_return Refusal{"rsa_pkcs_pss_sign_with_digest"};
}

core::AsyncResult<core::RsaPkcsPssSignVerify::VerifyStreams, core::RsaPkcsPssSignVerify::Error>
UnimplementedSession::rsa_pkcs_pss_verify_with_digest(const core::Key&, std::uint64_t, std::uint8_t) {
  co_return Refusal{"rsa_pkcs_pss_verify_with_digest"};
}

// LoginError has a NotImplemented case of its own, so the first branch of not_implemented is taken
// and the literal does not reach the caller. The four login methods therefore return the same
// case, and a log that must tell them apart has to name the method itself.
core::AsyncResult<void, core::LoginError> UnimplementedSession::login(const core::AuthenticationStrategy&) {
  co_return Refusal{"login"};
}

core::AsyncResult<void, core::LoginError> UnimplementedSession::login_with_mfa(const core::AuthenticationStrategy&,
                                                                               core::MfaStrategy) {
  co_return Refusal{"login_with_mfa"};
}

core::AsyncResult<void, core::LoginError> UnimplementedSession::login_get_any_error(
    const core::AuthenticationStrategy&) {
  co_return Refusal{"login_get_any_error"};
}

core::AsyncResult<void, core::LoginError> UnimplementedSession::login_with_mfa_get_any_error(
    const core::AuthenticationStrategy&, core::MfaStrategy) {
  co_return Refusal{"login_with_mfa_get_any_error"};
}

// Logout fails too instead of quietly succeeding, so a caller that logs out as its last step has
// to expect an error here.
core::AsyncResult<void, core::LogoutError> UnimplementedSession::logout() {
  co_return Refusal{"logout"};
}

// The return type is a bare optional with no error side, so a Refusal could not convert to it. The
// empty answer cannot be told apart from one meaning that there is no last login; the same holds
// for the role below.
core::Async<std::optional<std::string>> UnimplementedSession::last_logged_in_username() {
  co_return std::nullopt;
}

core::Async<std::optional<core::Role>> UnimplementedSession::last_logged_in_role() {
  co_return std::nullopt;
}

// The secret is received by value and not stored; it goes away with the coroutine's parameters.
core::AsyncResult<void, core::CreateUserError> UnimplementedSession::create_user(std::string_view,
                                                                                 support::SecretString, core::Role,
                                                                                 core::OptionalApproval) {
  co_return Refusal{"create_user"};
}

core::AsyncResult<void, core::ModifyUserError> UnimplementedSession::modify_user(std::string_view,
                                                                                 support::SecretString, core::Role,
                                                                                 core::OptionalApproval,
                                                                                 std::optional<core::MfaUserUpdate>,
                                                                                 bool) {
  co_return Refusal{"modify_user"};
}

core::AsyncResult<void, core::DeleteUserError> UnimplementedSession::delete_user(std::string_view, core::Role,
                                                                                 core::OptionalApproval) {
  co_return Refusal{"delete_user"};
}

// An error instead of an empty vector, so a caller can tell a list that could not be obtained from
// a cluster without users. The other methods that list things keep to the same rule.
core::AsyncResult<std::vector<core::User>, core::ListUsersError> UnimplementedSession::list_users() {
  co_return Refusal{"list_users"};
}

core::AsyncResult<void, core::ActivateClusterError> UnimplementedSession::activate_cluster(support::SecretString) {
  co_return Refusal{"activate_cluster"};
}

core::AsyncResult<core::UserObject, core::ExtractMaskedUserError> UnimplementedSession::extract_masked_user(
    std::string_view, core::Role) {
  co_return Refusal{"extract_masked_user"};
}

core::AsyncResult<void, core::InsertMaskedUserError> UnimplementedSession::insert_masked_user(core::UserObject) {
  co_return Refusal{"insert_masked_user"};
}

core::AsyncResult<void, core::ModifyUserError> UnimplementedSession::register_public_key(core::Bytes,
                                                                                         core::SignedQuorumToken) {
  co_return Refusal{"register_public_key"};
}

core::AsyncResult<std::vector<core::Token>, core::ListTokensError> UnimplementedSession::list_tokens() {
  co_return Refusal{"list_tokens"};
}

core::AsyncResult<core::QuorumValues, core::ListQuorumValuesError> UnimplementedSession::list_quorum_values() {
  co_return Refusal{"list_quorum_values"};
}

core::AsyncResult<void, core::SetQuorumValueError> UnimplementedSession::set_quorum_value(core::QuorumValueSetting,
                                                                                          core::OptionalApproval) {
  co_return Refusal{"set_quorum_value"};
}

core::AsyncResult<void, core::ApproveQuorumTokenError> UnimplementedSession::approve_quorum_token(
    core::QuorumApproval) {
  co_return Refusal{"approve_quorum_token"};
}

// The key pointer may be null: it is not dereferenced, so null and a real key are refused alike.
core::AsyncResult<core::Bytes, core::GenerateTokenError> UnimplementedSession::generate_quorum_token(std::uint8_t,
                                                                                                     const core::Key*) {
  co_return Refusal{"generate_quorum_token"};
}

// An empty list of tokens is refused too, not treated as a deletion with nothing to do.
core::AsyncResult<void, core::DeleteTokensError> UnimplementedSession::delete_tokens(std::uint8_t,
                                                                                     std::vector<core::Bytes>) {
  co_return Refusal{"delete_tokens"};
}

core::AsyncResult<void, core::SetTokenTimeoutError> UnimplementedSession::set_timeout(core::TokenTimeoutSetting) {
  co_return Refusal{"set_timeout"};
}

core::AsyncResult<core::TokenTimeouts, core::ListTokenTimeoutsError> UnimplementedSession::list_timeouts() {
  co_return Refusal{"list_timeouts"};
}

core::AsyncResult<core::MtlsTrustAnchor, core::RegisterMtlsTrustAnchorError>
UnimplementedSession::register_mtls_trust_anchor(core::Bytes, core::OptionalApproval) {
  co_return Refusal{"register_mtls_trust_anchor"};
}

core::AsyncResult<void, core::DeregisterMtlsTrustAnchorError> UnimplementedSession::deregister_mtls_trust_anchor(
    core::TrustAnchorInputData, core::OptionalApproval) {
  co_return Refusal{"deregister_mtls_trust_anchor"};
}

core::AsyncResult<std::vector<core::MtlsTrustAnchor>, core::ListMtlsTrustAnchorsError>
UnimplementedSession::list_mtls_trust_anchors() {
  co_return Refusal{"list_mtls_trust_anchors"};
}

// Shares GetPolicyError with get_policy, as set_mtls_enforcement shares SetPolicyError with
// set_policy. A change to the cases of either error therefore shows in both the mTLS and the
// general policy methods.
core::AsyncResult<core::ClusterPolicy, core::GetPolicyError> UnimplementedSession::get_mtls_enforcement(std::uint8_t,
                                                                                                        std::uint8_t) {
  co_return Refusal{"get_mtls_enforcement"};
}

core::AsyncResult<void, core::SetPolicyError> UnimplementedSession::set_mtls_enforcement(std::uint8_t, std::uint8_t,
                                                                                         core::OptionalApproval) {
  co_return Refusal{"set_mtls_enforcement"};
}

core::AsyncResult<void, core::SetPolicyError> UnimplementedSession::set_policy(core::Policy, bool,
                                                                               core::OptionalApproval) {
  co_return Refusal{"set_policy"};
}

core::AsyncResult<core::ClusterPolicy, core::GetPolicyError> UnimplementedSession::get_policy(core::Policy, bool) {
  co_return Refusal{"get_policy"};
}

core::AsyncResult<void, core::ShareKeyError> UnimplementedSession::share_key(const core::Key&, std::string, core::Role,
                                                                             core::ShareOperation,
                                                                             core::OptionalApproval) {
  co_return Refusal{"share_key"};
}

core::AsyncResult<core::Bytes, core::GetReferenceFileError> UnimplementedSession::get_reference_file(const core::Key&,
                                                                                                     std::uint64_t) {
  co_return Refusal{"get_reference_file"};
}

// Closing is refused like the rest and releases nothing, so a caller must not take the end of this
// call as proof that a session was closed.
core::AsyncResult<void, core::CloseSessionError> UnimplementedSession::close_session() {
  co_return Refusal{"close_session"};
}

core::AsyncResult<void, core::SetKeyAttributesError> UnimplementedSession::set_key_attribute(const core::Key&,
                                                                                             core::Attribute) {
  co_return Refusal{"set_key_attribute"};
}

core::AsyncResult<void, core::SetKeyAttributesError> UnimplementedSession::set_key_attribute_by_reference(
    core::ByteView, core::Attribute, core::OptionalApproval) {
  co_return Refusal{"set_key_attribute_by_reference"};
}

std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError>
UnimplementedSession::build_get_attribute_collection_builder(const core::Key&) {
  return Refusal{"build_get_attribute_collection_builder"};
}

// The import builders share one result type and differ only in the literal. Where the chosen case
// keeps the operation name, that name alone says which kind of key was asked for.
std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
UnimplementedSession::create_import_aes_key_builder() {
  return Refusal{"create_import_aes_key_builder"};
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
UnimplementedSession::create_import_triple_des_key_builder() {
  return Refusal{"create_import_triple_des_key_builder"};
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
UnimplementedSession::create_import_generic_secret_key_builder() {
  return Refusal{"create_import_generic_secret_key_builder"};
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
UnimplementedSession::create_import_rsa_private_key_builder() {
  return Refusal{"create_import_rsa_private_key_builder"};
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
UnimplementedSession::create_import_rsa_public_key_builder() {
  return Refusal{"create_import_rsa_public_key_builder"};
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
UnimplementedSession::create_import_ec_private_key_builder() {
  return Refusal{"create_import_ec_private_key_builder"};
}

std::expected<core::Boxed<core::KeyImportBuilder>, core::KeyImportBuilderError>
UnimplementedSession::create_import_ec_public_key_builder() {
  return Refusal{"create_import_ec_public_key_builder"};
}

// CommonProviderError is itself the error here, and it has the OperationNotImplemented case that
// not_implemented builds. Unless it also offers a plain NotImplemented, the caller gets that case
// directly, holding "create_des3_key_builder", with no wrapping or boxing.
std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError>
UnimplementedSession::create_des3_key_builder() {
  return Refusal{"create_des3_key_builder"};
}

std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError>
UnimplementedSession::create_aes_key_builder(core::ShareUsers) {
  return Refusal{"create_aes_key_builder"};
}

std::expected<core::Boxed<core::SymmetricKeyBuilder>, core::CommonProviderError>
UnimplementedSession::create_generic_secret_key_builder(core::ShareUsers) {
  return Refusal{"create_generic_secret_key_builder"};
}

// The error type differs from that of the symmetric builders above, yet the body is the same,
// because the conversion picks the case from the return type.
std::expected<core::Boxed<core::KeyPairBuilder>, core::GenerateKeyPairBuilderError>
UnimplementedSession::generate_rsa_key_pair_builder(core::ShareUsers) {
  return Refusal{"generate_rsa_key_pair_builder"};
}

std::expected<core::Boxed<core::KeyPairBuilder>, core::GenerateKeyPairBuilderError>
UnimplementedSession::generate_ec_key_pair_builder(core::ShareUsers) {
  return Refusal{"generate_ec_key_pair_builder"};
}

std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError>
UnimplementedSession::ecdh_derive_aes_key_builder() {
  return Refusal{"ecdh_derive_aes_key_builder"};
}

std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError>
UnimplementedSession::ecdh_derive_generic_secret_key_builder() {
  return Refusal{"ecdh_derive_generic_secret_key_builder"};
}

std::expected<core::Boxed<core::EcdhKeyDerivationBuilder>, core::CommonProviderError>
UnimplementedSession::ecdh_derive_des3_key_builder() {
  return Refusal{"ecdh_derive_des3_key_builder"};
}

std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
UnimplementedSession::sp800_108_derive_aes_key_builder() {
  return Refusal{"sp800_108_derive_aes_key_builder"};
}

std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
UnimplementedSession::sp800_108_derive_generic_secret_key_builder() {
  return Refusal{"sp800_108_derive_generic_secret_key_builder"};
}

std::expected<core::Boxed<core::Sp800_108KeyDerivationBuilder>, core::CommonProviderError>
UnimplementedSession::sp800_108_derive_des3_key_builder() {
  return Refusal{"sp800_108_derive_des3_key_builder"};
}

// Unlike TavrinSession::delete_key, this tests neither for a read-only session nor for the kind of
// key, so no key gets a more specific error.
core::AsyncResult<void, core::DeleteObjectError> UnimplementedSession::delete_key(const core::Key&) {
  co_return Refusal{"delete_key"};
}

// The key comes as a mutable reference but is left unchanged, so after the refusal the caller's
// object is as it was.
core::AsyncResult<void, core::PersistKeyError> UnimplementedSession::persist_key(core::Key&) {
  co_return Refusal{"persist_key"};
}

// An empty optional would count as success, so the refusal goes to the error side and cannot be
// mistaken for a key that has no bytes to give.
core::AsyncResult<std::optional<support::SecretVec>, core::PrivateKeyExportError>
UnimplementedSession::extract_private_key_bytes(const core::Key&) {
  co_return Refusal{"extract_private_key_bytes"};
}

core::AsyncResult<core::RawPrivateKey, core::RawKeyExportFormatError>
UnimplementedSession::extract_private_key_bytes_format(const core::Key&) {
  co_return Refusal{"extract_private_key_bytes_format"};
}

core::AsyncResult<core::EcPoint, core::ec_point_multiplication::EcPointMultiplicationError>
UnimplementedSession::ec_point_multiply(const core::Key&, core::EcPointMultiplyParams) {
  co_return Refusal{"ec_point_multiply"};
}

core::AsyncResult<core::Bytes, core::ExtractMaskedKeyError> UnimplementedSession::extract_masked_key(const core::Key&,
                                                                                                     bool) {
  co_return Refusal{"extract_masked_key"};
}

core::AsyncResult<void, core::InsertMaskedKeyError> UnimplementedSession::insert_masked_key(core::Bytes, core::Bytes) {
  co_return Refusal{"insert_masked_key"};
}

core::AsyncResult<core::BoxedCertificate, core::CreateCertificateError> UnimplementedSession::create_certificate(
    std::vector<core::Attribute>) {
  co_return Refusal{"create_certificate"};
}

core::AsyncResult<core::CertificateIterator, core::FindCertificatesError> UnimplementedSession::find_certificates(
    std::vector<core::Attribute>) {
  co_return Refusal{"find_certificates"};
}

// The certificate box is taken by value, so a caller that moves it in does not get it back with
// the refusal.
core::AsyncResult<void, core::DestroyCertificateError> UnimplementedSession::destroy_certificate(
    core::BoxedCertificate) {
  co_return Refusal{"destroy_certificate"};
}

core::AsyncResult<std::vector<core::AttributeValue>, core::GetCertificateAttributesError>
UnimplementedSession::get_certificate_attribute_values(const core::Certificate&, std::vector<core::AttributeKind>) {
  co_return Refusal{"get_certificate_attribute_values"};
}

core::AsyncResult<std::vector<core::AttributeValue>, core::GetAllCertificateAttributesError>
UnimplementedSession::get_all_certificate_attribute_values(const core::Certificate&) {
  co_return Refusal{"get_all_certificate_attribute_values"};
}

core::AsyncResult<void, core::SetCertificateAttributesError> UnimplementedSession::set_certificate_attribute(
    const core::Certificate&, std::vector<core::Attribute>) {
  co_return Refusal{"set_certificate_attribute"};
}

std::expected<std::unique_ptr<core::FindKeysBuilder>, core::FindKeysBuilderError>
UnimplementedSession::create_find_keys_builder() {
  return Refusal{"create_find_keys_builder"};
}

// TavrinSession reports a key that was not found as a success holding null. The refusal is an
// error, so a caller can tell a search that never ran from one that matched nothing.
core::AsyncResult<core::BoxedKey, core::FindKeysError> UnimplementedSession::find_key_by_reference(core::Bytes) {
  co_return Refusal{"find_key_by_reference"};
}

// The key kind is not range-checked as in the TavrinSession search, so a number outside KeyType
// gives this refusal and not KeyReferenceParsing.
core::AsyncResult<core::BoxedKey, core::FindKeysError> UnimplementedSession::find_key_by_private_number(core::Bytes,
                                                                                                        std::uint8_t) {
  co_return Refusal{"find_key_by_private_number"};
}

core::AsyncResult<std::vector<core::ClusterKeyInfo>, core::GetKeyInfoError> UnimplementedSession::get_keys_info(
    std::vector<std::reference_wrapper<const core::Key>>) {
  co_return Refusal{"get_keys_info"};
}

core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError>
UnimplementedSession::get_all_attributes(const core::Key&) {
  co_return Refusal{"get_all_attributes"};
}

core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError>
UnimplementedSession::get_all_attributes_weak(const core::Key&) {
  co_return Refusal{"get_all_attributes_weak"};
}

std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
UnimplementedSession::create_aes_no_padding_wrap_key_context(std::optional<core::Bytes>) {
  return Refusal{"create_aes_no_padding_wrap_key_context"};
}

std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
UnimplementedSession::create_aes_pkcs5_padding_wrap_key_context(std::optional<core::Bytes>) {
  return Refusal{"create_aes_pkcs5_padding_wrap_key_context"};
}

std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError>
UnimplementedSession::create_aes_zero_padding_wrap_key_context(std::optional<core::Bytes>) {
  return Refusal{"create_aes_zero_padding_wrap_key_context"};
}

std::expected<std::unique_ptr<core::AesNoPaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
UnimplementedSession::create_aes_no_padding_unwrap_key_builder(core::KeyType, core::ObjectClass, core::ShareUsers) {
  return Refusal{"create_aes_no_padding_unwrap_key_builder"};
}

std::expected<std::unique_ptr<core::AesPkcs5PaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
UnimplementedSession::create_aes_pkcs5_padding_unwrap_key_builder(core::KeyType, core::ObjectClass, core::ShareUsers) {
  return Refusal{"create_aes_pkcs5_padding_unwrap_key_builder"};
}

std::expected<std::unique_ptr<core::AesZeroPaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
UnimplementedSession::create_aes_zero_padding_unwrap_key_builder(core::KeyType, core::ObjectClass, core::ShareUsers) {
  return Refusal{"create_aes_zero_padding_unwrap_key_builder"};
}

std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateRsaAesWrapKeyContextError>
UnimplementedSession::create_rsa_aes_wrap_key_context(core::RsaAesParams) {
  return Refusal{"create_rsa_aes_wrap_key_context"};
}

std::expected<std::unique_ptr<core::RsaAesUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
UnimplementedSession::create_rsa_aes_unwrap_key_builder(core::KeyType, core::ObjectClass, core::ShareUsers) {
  return Refusal{"create_rsa_aes_unwrap_key_builder"};
}

// Reports through the same CreateRsaAesWrapKeyContextError as create_rsa_aes_wrap_key_context, so
// both refusals take the same case.
std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateRsaAesWrapKeyContextError>
UnimplementedSession::create_rsa_pcks_oaep_wrap_context(std::uint8_t, std::uint8_t) {
  return Refusal{"create_rsa_pcks_oaep_wrap_context"};
}

std::expected<std::unique_ptr<core::RsaPkcsOaepUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
UnimplementedSession::create_rsa_pkcs_oaep_unwrap_key_builder(core::KeyType, core::ObjectClass, core::ShareUsers) {
  return Refusal{"create_rsa_pkcs_oaep_unwrap_key_builder"};
}

// The signature has no error side, so creation cannot be refused here. Returning null would make a
// caller that goes straight to wrap crash, so a real context is handed out and the refusal is put
// off until its wrap is awaited. That error, where its case keeps a name, carries the name of this
// method and not of wrap.
std::unique_ptr<core::WrapKeyContext> UnimplementedSession::create_rsa_pkcs_wrap_key_context() {
  return std::make_unique<UnimplementedWrapKeyContext>("create_rsa_pkcs_wrap_key_context");
}

std::expected<std::unique_ptr<core::RsaPkcsUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
UnimplementedSession::create_rsa_pkcs_unwrap_key_builder(core::KeyType, core::ObjectClass, core::ShareUsers) {
  return Refusal{"create_rsa_pkcs_unwrap_key_builder"};
}

// The direct wraps return WrapKeyError, the type the context's wrap uses as well. The optional
// bytes and both approvals are dropped unread, so leaving them out changes nothing.
core::AsyncResult<core::Bytes, core::WrapKeyError> UnimplementedSession::wrap_key_aes_no_pad(
    const core::Key&, const core::Key&, std::optional<core::Bytes>, core::OptionalApproval, core::OptionalApproval) {
  co_return Refusal{"wrap_key_aes_no_pad"};
}

core::AsyncResult<core::Bytes, core::WrapKeyError> UnimplementedSession::wrap_key_aes_zero_pad(
    const core::Key&, const core::Key&, std::optional<core::Bytes>, core::OptionalApproval, core::OptionalApproval) {
  co_return Refusal{"wrap_key_aes_zero_pad"};
}

core::AsyncResult<core::Bytes, core::WrapKeyError> UnimplementedSession::wrap_key_aes_pkcs5_pad(
    const core::Key&, const core::Key&, std::optional<core::Bytes>, core::OptionalApproval, core::OptionalApproval) {
  co_return Refusal{"wrap_key_aes_pkcs5_pad"};
}

core::AsyncResult<core::Bytes, core::WrapKeyError> UnimplementedSession::wrap_key_rsa_aes(
    const core::Key&, const core::Key&, core::RsaAesParams, core::OptionalApproval, core::OptionalApproval) {
  co_return Refusal{"wrap_key_rsa_aes"};
}

core::AsyncResult<core::Bytes, core::WrapKeyError> UnimplementedSession::wrap_key_rsa_oaep(
    const core::Key&, const core::Key&, std::uint8_t, std::uint8_t, core::OptionalApproval, core::OptionalApproval) {
  co_return Refusal{"wrap_key_rsa_oaep"};
}

// Where the error case keeps a name, this one tells a direct wrap from a wrap through the RSA PKCS
// context, which reports "create_rsa_pkcs_wrap_key_context".
core::AsyncResult<core::Bytes, core::WrapKeyError> UnimplementedSession::wrap_key_rsa_pkcs_pad(const core::Key&,
                                                                                               const core::Key&,
                                                                                               core::OptionalApproval,
                                                                                               core::OptionalApproval) {
  co_return Refusal{"wrap_key_rsa_pkcs_pad"};
}

}  // namespace quillon::provider
