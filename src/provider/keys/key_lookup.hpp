#pragma once
// Finding a key from what names it: its short reference (the 8 big-endian
// handle bytes `Key::key_reference` hands out), a host key's private bytes
// (a key reference, key_reference.hpp), or its handle on one HSM. Every
// usable HSM is asked at once; an HSM that fails while another answers does
// not fail the lookup.

#include "core/attribute.hpp"
#include "core/error_vocabulary.hpp"
#include "core/key_search_errors.hpp"
#include "core/key_type.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_reference.hpp"
#include "support/secure_wipe.hpp"
#include "wire/commands/user_type.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::provider {

inline constexpr std::string_view kKeyLookupTarget = "quillon_provider::qv1::session::key_management::find";

// Cases written by hand (their text or answers are computed).
namespace find_single_key_error_cases {
struct UnsupportedAttribute {
  core::Attribute attribute;
  static constexpr core::ErrorCase row{"UnsupportedAttribute",
                                       "Unsupported attribute provided to FindObjects. Attribute: {}.", false, false};
  auto fields() const { return std::tie(attribute); }
  std::string text() const { return core::format_error_text(row.text, attribute.debug_string()); }
};
struct InvalidAttribute : core::BoxedInner {
  core::Attribute attribute;
  static constexpr core::ErrorCase row{"InvalidAttribute", "Invalid attribute for Qv1. Attribute: {}, Error: {}", false,
                                       false};
  auto fields() const { return std::forward_as_tuple(attribute, inner()); }
  std::string text() const { return core::format_error_text(row.text, attribute.to_string(), inner().to_string()); }
  const core::QuillonInnerError* source() const { return &inner(); }
};
struct InvalidSubTemplate : core::BoxedInner {
  core::SubTemplateAttribute kind;
  static constexpr core::ErrorCase row{"InvalidSubTemplate", "Invalid sub template {} for Qv1. Error: {}", false,
                                       false};
  auto fields() const { return std::forward_as_tuple(kind, inner()); }
  std::string text() const {
    return core::format_error_text(row.text, core::sub_template_name(kind), inner().to_string());
  }
  const core::QuillonInnerError* source() const { return &inner(); }
};
}  // namespace find_single_key_error_cases

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/key_lookup.gen.hpp"

namespace quillon::provider {

// What the per-HSM step reads the handle from. A private number may be the
// private key material of a host's own software key rather than a key
// reference, so every copy (one per HSM asked) wipes its bytes.
struct KeyLookupReference {
  enum class Kind : std::uint8_t { Handle, PrivateNumber };
  KeyLookupReference(Kind of, std::vector<std::uint8_t> value) : kind(of), bytes(std::move(value)) {}
  KeyLookupReference(const KeyLookupReference&) = default;
  KeyLookupReference(KeyLookupReference&&) noexcept = default;
  KeyLookupReference& operator=(const KeyLookupReference&) = delete;
  KeyLookupReference& operator=(KeyLookupReference&&) = delete;
  ~KeyLookupReference() { support::secure_wipe(bytes.data(), bytes.size()); }

  Kind kind;
  std::vector<std::uint8_t> bytes;
};

// The conversions every search shares; those the table marks log the source
// error's text at ERROR first.
core::FindKeysError to_find_keys_error(const GetHsmConnectionError& error);
core::FindKeysError to_find_keys_error(const KeyReferenceError& error);
core::FindKeysError to_find_keys_error(const HsmKeyBuilderError& error);
core::FindKeysError to_find_keys_error(const FindSingleKeyError& error);

// One find-by-handle request to one HSM: the key when the HSM has it, none
// when it answers without it.
boost::asio::awaitable<std::expected<std::optional<HsmKey>, FindSingleKeyError>> find_key_by_hsm_handle(
    std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle, std::uint64_t handle);

// A crypto user's lookup: one find-by-handle per HSM, the first key found in
// connection order. A private number needs the key type to be read.
boost::asio::awaitable<std::expected<std::optional<HsmKey>, core::FindKeysError>> get_key_by_reference_as_crypto_user(
    std::shared_ptr<KeySession> session, KeyLookupReference reference, std::optional<core::KeyType> key_type);
// An officer's lookup: every key of every HSM listed, the first whose short
// reference equals `bytes`.
boost::asio::awaitable<std::expected<std::optional<HsmKey>, core::FindKeysError>> get_key_by_reference_as_admin(
    std::shared_ptr<KeySession> session, std::vector<std::uint8_t> bytes);
// Every key of one HSM, page by page.
boost::asio::awaitable<std::expected<std::vector<HsmKey>, core::FindKeysError>> get_keys_for_hsm_connection_as_admin(
    std::shared_ptr<HsmConnection> connection);
boost::asio::awaitable<std::vector<std::expected<std::vector<HsmKey>, core::FindKeysError>>>
get_keys_for_all_connections_as_admin(std::vector<std::shared_ptr<HsmConnection>> connections);

// The session operations: by short reference (the road depends on who is
// logged in, `user_type`), and by a host key's private bytes.
boost::asio::awaitable<std::expected<std::optional<HsmKey>, core::FindKeysError>> find_key_by_reference(
    std::shared_ptr<KeySession> session, std::vector<std::uint8_t> reference, std::optional<wire::UserType> user_type);
boost::asio::awaitable<std::expected<std::optional<HsmKey>, core::FindKeysError>> find_key_by_private_number(
    std::shared_ptr<KeySession> session, std::vector<std::uint8_t> private_number, core::KeyType key_type);

}  // namespace quillon::provider
