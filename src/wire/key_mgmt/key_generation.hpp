#pragma once
// Generating keys inside one HSM: an RSA or EC key pair from a public and a
// private template (opcode 25), a secret key from one template (opcode 23).
// The replies are exactly 984 and 24 bytes: the response sub-header and the
// new handles (public, then private; or the one secret key), big-endian.

#include "core/attribute.hpp"
#include "core/key_type.hpp"
#include "wire/ffi_error.hpp"
#include "wire/firmware_error.hpp"
#include "wire/key_mgmt/cases.hpp"
#include "wire/key_mgmt/key_template.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

namespace quillon::wire {

// The vendor (PKCS#11) number of a key type.
std::uint32_t vendor_key_type(core::KeyType key_type);

}  // namespace quillon::wire

namespace quillon::wire::key_pair_generation {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::key_pair_generation";
inline constexpr std::size_t kReplySize = 984;

}  // namespace quillon::wire::key_pair_generation
namespace quillon::wire::symmetric_key_generation {

// The vendor key type shown by its name ("KEY_TYPE_ECDSA").
struct VendorKeyTypeName {
  std::uint32_t key_type;
  std::string to_string() const;
  std::string debug_string() const { return to_string(); }
};

struct CreateSymmetricKeyPkcsRequestErrorCases {
  using FfiUnhandledRc = key_mgmt::FfiUnhandledRc;
  using TypeConversionTou32 = key_mgmt::TooLargeForU32<>;
  struct KeyTypeNotSpecified {
    static constexpr core::ErrorCase row{"KeyTypeNotSpecified",
                                         "Key type is not specified for create symmetric key operation.", false, false};
  };
  struct KeySizeNotSpecified {
    static constexpr core::ErrorCase row{"KeySizeNotSpecified",
                                         "Key size is not specified for create symmetric key operation.", false, false};
  };
  struct KeySizeConversion {
    static constexpr core::ErrorCase row{"KeySizeConversion", "Failed to convert key size to u32.", false, false};
  };
  struct InvalidKeyType {
    std::uint32_t key_type;
    static constexpr core::ErrorCase row{
        "InvalidKeyType", "Invalid key type {} specified for create symmetric key operation.", false, false};
    auto fields() const { return std::make_tuple(VendorKeyTypeName{key_type}); }
  };
  using AttributesToBuffer = core::WrapCase<"AttributesToBuffer", templates::AttributesToBufferError>;
  using SubTemplateToBuffer = core::WrapCase<"SubTemplateToBuffer", templates::SubTemplateToBufferError>;
  using Internal = key_mgmt::Boxed<"Internal", "Failed to create GenerateSymmetricKey request. Error: {}">;
  using List = core::CaseList<FfiUnhandledRc, TypeConversionTou32, KeyTypeNotSpecified, KeySizeNotSpecified,
                              KeySizeConversion, InvalidKeyType, AttributesToBuffer, SubTemplateToBuffer, Internal>;
};

}  // namespace quillon::wire::symmetric_key_generation

// The error types, from their table.
#include "wire/key_mgmt/key_generation.gen.hpp"

namespace quillon::wire::key_pair_generation {

CreateGenerateKeyPairRequestError map_attributes_to_buffer_error_to_create_generate_key_pair_request_error(
    const templates::AttributesToBufferError& error);

// The attribute template of an RSA or EC key with its access and share-user
// entries; other key types are refused.
std::expected<attribute::Bytes, CreateGenerateKeyPairRequestError> get_template_buffer_for_key_type(
    core::KeyType key_type, std::vector<core::Attribute> attributes, ShareUserIds share_users);

// The same share users go into both templates.
std::expected<HsmRequest, CreateGenerateKeyPairRequestError> create_generate_key_pair_request(
    std::uint32_t session_handle, core::KeyType key_type, std::vector<core::Attribute> public_attributes,
    SubTemplates public_sub_templates, std::vector<core::Attribute> private_attributes,
    SubTemplates private_sub_templates, ShareUserIds share_users);
// (private key handle, public key handle).
std::expected<std::pair<std::uint64_t, std::uint64_t>, FirmwareError> process_generate_key_pair_response(
    HsmResponse response);

}  // namespace quillon::wire::key_pair_generation

namespace quillon::wire::symmetric_key_generation {

inline constexpr std::string_view kLogTarget = "qv1_marshaling::key_mgmt::symmetric_key_generation";

// The key type and size come from the first `KeyType` and `Size` attributes.
std::expected<HsmRequest, CreateSymmetricKeyPkcsRequestError> create_generate_symmetric_key_pkcs_request(
    std::uint32_t session_handle, std::vector<core::Attribute> attributes, SubTemplates sub_templates,
    ShareUserIds share_users);
std::expected<std::uint64_t, FirmwareError> process_generate_symmetric_key_response(HsmResponse response);

}  // namespace quillon::wire::symmetric_key_generation
