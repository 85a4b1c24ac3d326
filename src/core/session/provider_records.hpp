#pragma once
// The records and errors that `records.hpp` only names, at the size their
// operations need today: the session must spell every operation's result to
// refuse it. The code that fills each one in (key attributes, masked objects,
// quorum, trust anchors, key export) extends it here.

#include "core/attribute.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/session/async.hpp"
#include "core/user_credential.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace quillon::core {

// One attribute of a key as the cluster sees it: the value first seen, and
// whether fewer HSMs returned exactly it than answered.
struct ClusterAttribute {
  ReadAttribute attribute;
  bool is_inconsistent = false;
};

// A user as a masked object that one HSM handed out and another takes in.
struct UserObject {
  Bytes masked_object;
};

// An issued quorum token as the HSMs list it.
struct Token {
  Bytes token;
};

// The two token time-outs an HSM reports, in its order.
struct TokenTimeouts {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// The quorum M values of the cluster's services; `cluster` is absent when the
// cluster does not offer trust-anchor configuration.
struct QuorumValues {
  std::uint8_t user_management = 0;
  std::uint8_t misc_co = 0;
  std::optional<std::uint8_t> cluster;
};

// A quorum public key to register, as PEM text.
struct QuorumPublicKey {
  Bytes pem;
};

// A new M value for a quorum service.
struct QuorumValueSetting {
  std::uint8_t service = 0;
  std::uint8_t m_value = 0;
};

// The cluster-wide view of one trust-anchor slot.
struct MtlsTrustAnchor {
  std::optional<std::string> certificate;
  std::optional<std::uint32_t> version;
  std::uint32_t slot_id = 0;
  bool partial_coverage = false;
};

// The mutual-TLS enforcement policy as the cluster holds it.
struct MtlsEnforcement {
  std::uint8_t kind = 0;
  std::uint8_t state = 0;
};

// The peer's public point to multiply by a private key, encoded.
struct EcPointMultiplyParams {
  Bytes point;
};

// A public point as the HSM encodes it.
struct EncodedEcPublicKey {
  Bytes encoded;
};

// What inserting a masked key left on the cluster.
struct MaskedKeyInsertion {
  Bytes key_reference;
};

enum class RawKeyFormat : std::uint8_t { Symmetric = 0, Asymmetric = 1 };

// The kind of a key's private material; absent when clear-key export is off
// or the HSM refused the trial wrap.
struct RawPrivateKey {
  std::optional<RawKeyFormat> format;
};

// ---------------------------------------------------------------------------

namespace cases {
struct NotLoggedIn {
  static constexpr ErrorCase row{"NotLoggedIn", "A user must be logged in to perform this operation", false, false};
};
struct EphemeralKey {
  static constexpr ErrorCase row{"EphemeralKey", "An ephemeral key cannot be masked", false, false};
};
struct InvalidMaskedObjectLength {
  static constexpr ErrorCase row{"InvalidMaskedObjectLength", "The masked object has an invalid length", false, false};
};
}  // namespace cases

struct ExtractMaskedKeyErrorCases {
  using NotLoggedIn = cases::NotLoggedIn;
  using EphemeralKey = cases::EphemeralKey;
  using InvalidMaskedObjectLength = cases::InvalidMaskedObjectLength;
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Internal = cases::Internal;
  using List =
      CaseList<NotLoggedIn, EphemeralKey, InvalidMaskedObjectLength, KeyUsage, Device, Provider, Session, Internal>;
};
class ExtractMaskedKeyError : public CaseError<ExtractMaskedKeyError, ExtractMaskedKeyErrorCases> {
 public:
  using CaseError::CaseError;
};

struct InsertMaskedKeyErrorCases {
  using NotLoggedIn = cases::NotLoggedIn;
  using InvalidMaskedObjectLength = cases::InvalidMaskedObjectLength;
  // The object reached only some of the cluster's HSMs.
  struct FailedOnConnections {
    std::size_t failed = 0;
    std::size_t tried = 0;
    static constexpr ErrorCase row{"FailedOnConnections", "Insert masked object failed on {} of {} connections", true,
                                   false};
    auto fields() const { return std::tie(failed, tried); }
  };
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using Internal = cases::Internal;
  using List = CaseList<NotLoggedIn, InvalidMaskedObjectLength, FailedOnConnections, KeyUsage, Device, Provider,
                        Session, Internal>;
};
class InsertMaskedKeyError : public CaseError<InsertMaskedKeyError, InsertMaskedKeyErrorCases> {
 public:
  using CaseError::CaseError;
};

struct ExtractMaskedUserErrorCases {
  struct UserNotFound {
    static constexpr ErrorCase row{"UserNotFound", "Specified user does not exist", false, false};
  };
  struct RoleMismatch {
    static constexpr ErrorCase row{"RoleMismatch", "Existing user role does not match the role provided", false, false};
  };
  struct InconsistentUser {
    static constexpr ErrorCase row{"InconsistentUser", "The user differs between HSMs", false, false};
  };
  using InvalidUsername = WrapCase<"InvalidUsername", CredentialError>;
  using Authentication = cases::Authentication;
  using Provider = cases::Provider;
  using Device = cases::Device;
  using InternalError = cases::InternalError;
  using List = CaseList<UserNotFound, RoleMismatch, InconsistentUser, InvalidUsername, Authentication, Provider, Device,
                        InternalError>;
};
class ExtractMaskedUserError : public CaseError<ExtractMaskedUserError, ExtractMaskedUserErrorCases> {
 public:
  using CaseError::CaseError;
};

struct PrivateKeyExportErrorCases {
  using KeyUsage = cases::KeyUsage;
  struct KeyNotExtractable {
    static constexpr ErrorCase row{"KeyNotExtractable", "The key is not extractable", false, false};
  };
  using Provider = cases::Provider;
  using Device = cases::Device;
  using List = CaseList<KeyUsage, KeyNotExtractable, Provider, Device>;
};
class PrivateKeyExportError : public CaseError<PrivateKeyExportError, PrivateKeyExportErrorCases> {
 public:
  using CaseError::CaseError;
};

struct RawKeyExportFormatErrorCases {
  using Provider = cases::Provider;
  using KeyUsage = cases::KeyUsage;
  using Device = cases::Device;
  struct UnexpectedAttribute {
    Attribute attribute;
    static constexpr ErrorCase row{"UnexpectedAttribute", "Unexpected attribute: {}", false, false};
    auto fields() const { return std::tie(attribute); }
  };
  using List = CaseList<Provider, KeyUsage, Device, UnexpectedAttribute>;
};
class RawKeyExportFormatError : public CaseError<RawKeyExportFormatError, RawKeyExportFormatErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core
