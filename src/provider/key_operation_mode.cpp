#include "provider/key_operation_mode.hpp"

namespace quillon::provider {

namespace {

using core::KeyType;
using core::ObjectClass;

struct ModeRow {
  std::string_view name;
  OperationFamily family;
  std::optional<ObjectClass> key_class;
  std::optional<KeyType> key_type;
};

constexpr auto F_D = OperationFamily::Derive;
constexpr auto F_G = OperationFamily::Generate;
constexpr auto F_I = OperationFamily::Import;
constexpr auto F_U = OperationFamily::Unwrap;
constexpr auto Sec = ObjectClass::SecretKey;
constexpr auto Pri = ObjectClass::PrivateKey;
constexpr auto Pub = ObjectClass::PublicKey;

// In `OperationMode` order.
constexpr std::array<ModeRow, kOperationModeCount> kModes{{
    {"DeriveAesKey", F_D, Sec, KeyType::Aes},
    {"DeriveDes3Key", F_D, Sec, KeyType::Des3},
    {"DeriveGenericSecretKey", F_D, Sec, KeyType::GenericSecret},
    {"GenerateEcPrivateKey", F_G, Pri, KeyType::Ec},
    {"GenerateEcPublicKey", F_G, Pub, KeyType::Ec},
    {"GenerateRsaPrivateKey", F_G, Pri, KeyType::Rsa},
    {"GenerateRsaPublicKey", F_G, Pub, KeyType::Rsa},
    {"GenerateTripleDesKey", F_G, Sec, KeyType::Des3},
    {"GenerateAesKey", F_G, Sec, KeyType::Aes},
    {"GenerateGenericSecretKey", F_G, Sec, KeyType::GenericSecret},
    {"ImportAesKey", F_I, Sec, KeyType::Aes},
    {"ImportEcPrivateKey", F_I, Pri, KeyType::Ec},
    {"ImportEcPublicKey", F_I, Pub, KeyType::Ec},
    {"ImportGenericSecretKey", F_I, Sec, KeyType::GenericSecret},
    {"ImportRsaPrivateKey", F_I, Pri, KeyType::Rsa},
    {"ImportRsaPublicKey", F_I, Pub, KeyType::Rsa},
    {"ImportTripleDesKey", F_I, Sec, KeyType::Des3},
    {"QueryObject", OperationFamily::Query, std::nullopt, std::nullopt},
    {"UnwrapAesKey", F_U, Sec, KeyType::Aes},
    {"UnwrapEcPrivateKey", F_U, Pri, KeyType::Ec},
    {"UnwrapGenericSecretKey", F_U, Sec, KeyType::GenericSecret},
    {"UnwrapRsaPrivateKey", F_U, Pri, KeyType::Rsa},
    {"UnwrapTripleDesKey", F_U, Sec, KeyType::Des3},
}};

const ModeRow& row(OperationMode mode) {
  return kModes[static_cast<std::size_t>(mode)];
}

}  // namespace

std::string_view operation_mode_name(OperationMode mode) {
  return row(mode).name;
}
OperationFamily operation_family(OperationMode mode) {
  return row(mode).family;
}
std::optional<core::ObjectClass> operation_key_class(OperationMode mode) {
  return row(mode).key_class;
}
std::optional<core::KeyType> operation_key_type(OperationMode mode) {
  return row(mode).key_type;
}

}  // namespace quillon::provider
