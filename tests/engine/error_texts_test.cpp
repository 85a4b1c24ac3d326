// The texts of the engine errors, written out by hand: each case's name, the text of its
// row and its answers, as operators and their scripts know them. The tables' own test reads
// rows and code that both come from one `.def`, so it cannot see a row whose text or answers
// changed; this one fails on it, and on a case whose text is pinned nowhere.

#include "tests/core/generated_tables.hpp"

#include <gtest/gtest.h>

namespace quillon::testing {
namespace {

// A row added to the engine's table, taken out of it or reworded needs the same edit here, made by
// hand: generating this list from the table would make the two agree by construction and the test
// could no longer fail. The placeholders are pinned unfilled, so their number and order count too.
// UnknownClusterType has two of them, the type that was given first and the supported ones second.
// OpenSession is a bare placeholder: its message is wholly that of its argument.
TEST(ErrorTexts, EveryEngineCaseShowsItsPinnedText) {
  // The two flags after each text are the row's answers. RuntimeNotInitialized and
  // SignatureIncomplete are the rows that answer true, and they do so to both; the rest answer
  // false to both. The rows stand in alphabetical order of case name, which makes a gap easy to
  // see. PinNotSet spells out QUILLON_PIN in its text, while PinMalformed and PinNotUtf8 take the
  // variable's name as an argument, so renaming the variable would touch the first text and not
  // the other two.
  check_pinned_texts(
      "engine",
      {
          {"AlreadyInitialized", "Context is already initialized", false, false},
          {"ClusterCount", "Expect exactly one cluster to be provided, but found {} clusters", false, false},
          {"Configuration", "Error when initializing configuration", false, false},
          {"Exiting", "The process is exiting, the engine is not started", false, false},
          {"NotLoaded", "Engine is not loaded by OpenSSL, unable to initialize", false, false},
          {"OpenSession", "{}", false, false},
          {"PinMalformed",
           "Environment variable {} does not have the form user:password (a user name, a colon, then the password)",
           false, false},
          {"PinNotSet", "Environment variable QUILLON_PIN is not set", false, false},
          {"PinNotUtf8", "Environment variable {} is set but is not valid UTF-8", false, false},
          {"Runtime", "Error when initializing the runtime", false, false},
          {"RuntimeNotInitialized", "Runtime is not initialized when creating provider connection", true, true},
          {"SignatureIncomplete", "The signature was unable to be completed", true, true},
          {"UnknownClusterType", "Unknown cluster type '{}'. Supported cluster types: '{}'", false, false},
      });
}

// The signing callbacks' kinds: their texts and the reasons of the host's
// error-queue entries they are filed as.
TEST(ErrorTexts, EverySigningErrorKindShowsItsPinnedTextAndReason) {
  // Kinds are written with their enum because the three enums share names: OpenSession is filed
  // with 0xC0107 for RSA signing, 0 for private encryption and 0xC0103 for ECDSA signing. Within
  // RSA signing the four null arguments have 0xC0102, an unsupported digest 166 and the rest
  // 0xC0107. Within ECDSA signing the four null arguments have 134 and the rest 0xC0103. Every
  // private encryption kind has 0. DerEncodingFailed and SignatureTooLong differ in text only by
  // the detail appended to the second, so a change to one must not be copied blindly to the other.
  check_pinned_sign_texts({
      {"quillon::engine::RsaSignErrorKind::NullSignature", "Signature buffer was NULL", 0xC0102},
      {"quillon::engine::RsaSignErrorKind::NullRsaKey", "RSA key pair struct was NULL", 0xC0102},
      {"quillon::engine::RsaSignErrorKind::NullSignatureLength", "Signature length pointer was NULL", 0xC0102},
      {"quillon::engine::RsaSignErrorKind::NullDigest", "Message digest pointer was NULL", 0xC0102},
      {"quillon::engine::RsaSignErrorKind::UnsupportedDigest", "Unsupported message digest algorithm: {}", 166},
      {"quillon::engine::RsaSignErrorKind::ModulusLength", "Failed to get the modulus length of the RSA key", 0xC0107},
      {"quillon::engine::RsaSignErrorKind::SignatureLengthConversion", "Failed to convert signature length into u32",
       0xC0107},
      {"quillon::engine::RsaSignErrorKind::WriteSignatureLength",
       "Error writing signature length to buffer. Internal Error: {}", 0xC0107},
      {"quillon::engine::RsaSignErrorKind::WriteSignature", "Error writing signature to buffer. Internal Error: {}",
       0xC0107},
      {"quillon::engine::RsaSignErrorKind::OpenSession",
       "Failed to establish a Session with the HSM. Internal Error: {}", 0xC0107},
      {"quillon::engine::RsaSignErrorKind::DigestInfoEncoding",
       "Unable to DER encode the message digest. Internal Error: {}", 0xC0107},
      {"quillon::engine::RsaSignErrorKind::GetPrivateKey", "Failed to get private key from HSM. Internal Error: {}",
       0xC0107},
      {"quillon::engine::RsaSignErrorKind::ReceiveSignature",
       "Failed to receive signature from HSM. Internal Error: {}", 0xC0107},
      {"quillon::engine::RsaSignErrorKind::SetUpSignature", "Failed to set up signature context. Internal Error: {}",
       0xC0107},
      {"quillon::engine::RsaSignErrorKind::ProviderConnection", "{}", 0xC0107},
      {"quillon::engine::RsaSignErrorKind::Unexpected", "Received an unexpected error: {}", 0xC0107},
      {"quillon::engine::PrivateEncryptErrorKind::OpenSession",
       "Failed to establish a Session with the HSM. Internal Error: {}", 0},
      {"quillon::engine::PrivateEncryptErrorKind::NullInputData", "Input data is NULL", 0},
      {"quillon::engine::PrivateEncryptErrorKind::InvalidInputData",
       "Invalid input data. Failed to parse it. Internal Error: {}", 0},
      {"quillon::engine::PrivateEncryptErrorKind::InputLengthConversion",
       "Invalid length of input, cannot convert to u64", 0},
      {"quillon::engine::PrivateEncryptErrorKind::GetPrivateKey",
       "Failed to get private key from HSM. Internal Error: {}", 0},
      {"quillon::engine::PrivateEncryptErrorKind::UnsupportedPadding",
       "Unsupported padding mechanism {} specified for Private Encrypt", 0},
      {"quillon::engine::PrivateEncryptErrorKind::InputNotBelowModulus", "Input data is not below the RSA modulus", 0},
      {"quillon::engine::PrivateEncryptErrorKind::ReceiveCiphertext",
       "Failed to receive ciphertext from HSM. Internal Error: {}", 0},
      {"quillon::engine::PrivateEncryptErrorKind::SetUpPrivateEncryption",
       "Failed to set up private encryption context. Internal Error: {}", 0},
      {"quillon::engine::PrivateEncryptErrorKind::ProviderConnection", "{}", 0},
      {"quillon::engine::EcdsaSignErrorKind::Internal", "{}", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::NullSignature", "Signature pointer that was passed was NULL", 134},
      {"quillon::engine::EcdsaSignErrorKind::NullSignatureLength", "Signature length pointer that was passed was NULL",
       134},
      {"quillon::engine::EcdsaSignErrorKind::NullEcKey", "EC_KEY pointer provided was NULL", 134},
      {"quillon::engine::EcdsaSignErrorKind::NullDigest", "digest pointer provided was NULL", 134},
      {"quillon::engine::EcdsaSignErrorKind::DefaultMethodUnavailable", "Failed to get default EC_KEY method", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::SignatureLengthConversion",
       "Failed to convert signature length from c_int {} into u32", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::DerEncodingFailed",
       "Failed to update signature pointer with the DER encoded signature generated by the HSM", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::SignatureTooLong",
       "Failed to update signature pointer with the DER encoded signature generated by the HSM: {}", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::ProviderConnection", "{}", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::OpenSession",
       "Failed to establish a Session with the HSM. Internal Error: {}", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::GetPrivateKey", "Failed to get private key from HSM. Internal Error: {}",
       0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::DigestLength",
       "Failed to get the length of the signature digest as u64. Length: {}", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::DigestExtraction",
       "Failed to extract the signature digest from its pointer. Internal Error: {}", 0xC0103},
      {"quillon::engine::EcdsaSignErrorKind::GenerateSignature",
       "Failed to generate ECDSA signature on HSM. Internal Error: {}", 0xC0103},
  });
}

}  // namespace
}  // namespace quillon::testing
