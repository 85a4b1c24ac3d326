// Default body of the mechanism-driven key unwrap: pick the builder by
// mechanism, load the template into it, run its unwrap.

#include "core/session/wrap_families.hpp"
#include "log/log.hpp"

namespace quillon::core {

namespace {

constexpr std::string_view kUnwrapDefaultsTarget = "quillon_core::session::unwrap_key";

// Shared by a missing key type and a missing object class; only the log line tells the two apart.
UnwrapKeyError incomplete_template() {
  return UnwrapKeyError(CommonAttributeError(CommonAttributeErrorCases::IncompleteTemplate{}));
}

// The builder from a factory's answer, with the template loaded into it.
template <class B>
std::expected<std::unique_ptr<B>, UnwrapKeyError> prepare(std::expected<std::unique_ptr<B>, UnwrapKeyBuilderError> made,
                                                          std::vector<Attribute> template_attributes) {
  if (!made) return std::unexpected(UnwrapKeyError(made.error()));
  // The first `*` opens the expected and the second the pointer, so the attributes go into the
  // builder itself, which is handed on only if loading succeeded.
  auto loaded = add_attributes_to_builder(std::move(template_attributes), **made);
  if (!loaded) return std::unexpected(UnwrapKeyError(std::move(loaded).error()));
  return std::move(*made);
}

// The 8 IV bytes of AES key wrap, carried as the number whose in-memory bytes
// they are (read little-endian).
std::expected<std::optional<std::uint64_t>, UnwrapKeyError> key_wrap_iv(const std::optional<Bytes>& iv) {
  // A missing IV is a success holding an empty optional, so callers can tell it from an IV of the
  // wrong length, which is an error.
  if (!iv) return std::optional<std::uint64_t>();
  if (iv->size() != 8) {
    return std::unexpected(UnwrapKeyError(UnwrapKeyErrorCases::InvalidParameter{"IV for unwrap must be 8 bytes"}));
  }
  std::uint64_t value = 0;
  // Byte 0 lands in the lowest bits: an IV of 01 02 followed by six zeros gives 0x0201, or 513.
  // The cast comes before the shift because a byte would otherwise be promoted to `int`, too
  // narrow for the shifts of up to 56 bits.
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>((*iv)[i]) << (8 * i);
  return std::optional<std::uint64_t>(value);
}

// The view borrows the bytes, so the optional passed in must outlive its use.
OptionalByteView unwrap_param_view(const std::optional<Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  return ByteView(*bytes);
}

}  // namespace

// The by-value parameters live in the coroutine's own frame, but `unwrapping_key` is a reference:
// the caller must keep that key alive until the result has been awaited.
AsyncResult<BoxedKey, UnwrapKeyError> UnwrapKey::unwrap_key(Bytes wrapped_key, const Key& unwrapping_key,
                                                            std::vector<Attribute> template_attributes,
                                                            UnwrapParams params, OptionalApproval approval,
                                                            ShareUsers share_with_users) {
  std::optional<KeyType> key_type;
  std::optional<ObjectClass> object_class;
  // The first attribute of each kind wins. Nothing is taken out of the template, so the key type
  // and class go to the factory and are also loaded into the builder with the rest.
  for (const auto& attribute : template_attributes) {
    if (!key_type) {
      if (auto* v = attribute.get<AttributeKind::KeyType>()) key_type = *v;
    }
    if (!object_class) {
      if (auto* v = attribute.get<AttributeKind::ObjectClass>()) object_class = *v;
    }
  }
  // Both checks run before a builder is created. If both attributes are missing, only the key type
  // is logged.
  if (!key_type) {
    log::error(kUnwrapDefaultsTarget, "No Key Type specified for unwrap");
    co_return std::unexpected(incomplete_template());
  }
  if (!object_class) {
    log::error(kUnwrapDefaultsTarget, "No Object Class specified for unwrap");
    co_return std::unexpected(incomplete_template());
  }
  const KeyType kt = *key_type;
  const ObjectClass oc = *object_class;
  // Refers into `params`, which stays in the frame, so the pointers and views taken from it below
  // hold across the awaits.
  auto& mechanism = params.value;

  // Each mechanism branch returns, so the template, user list and wrapped bytes are moved from at
  // most once.
  if (std::holds_alternative<UnwrapParams::AesZeroPad>(mechanism)) {
    auto builder = prepare(create_aes_zero_padding_unwrap_key_builder(kt, oc, std::move(share_with_users)),
                           std::move(template_attributes));
    if (!builder) co_return std::unexpected(std::move(builder).error());
    // The unwrap operations are `&&`-qualified, hence the `std::move` on the builder; the pointer
    // keeps owning it until the await is over.
    co_return co_await std::move(**builder).unwrap_key_aes_zero_padding(unwrapping_key, std::move(wrapped_key),
                                                                        std::move(approval));
  }
  if (auto* p = std::get_if<UnwrapParams::AesPkcsPad>(&mechanism)) {
    auto builder = prepare(create_aes_pkcs5_padding_unwrap_key_builder(kt, oc, std::move(share_with_users)),
                           std::move(template_attributes));
    if (!builder) co_return std::unexpected(std::move(builder).error());
    // Checked after the builder is ready, so a rejected template is reported ahead of a bad IV,
    // such as one of 12 bytes.
    auto iv = key_wrap_iv(p->iv);
    if (!iv) co_return std::unexpected(std::move(iv).error());
    co_return co_await std::move(**builder).unwrap_key_aes_pkcs5_padding(unwrapping_key, std::move(wrapped_key), *iv,
                                                                         std::move(approval));
  }
  if (auto* p = std::get_if<UnwrapParams::AesNoPad>(&mechanism)) {
    auto builder = prepare(create_aes_no_padding_unwrap_key_builder(kt, oc, std::move(share_with_users)),
                           std::move(template_attributes));
    if (!builder) co_return std::unexpected(std::move(builder).error());
    auto iv = key_wrap_iv(p->iv);
    if (!iv) co_return std::unexpected(std::move(iv).error());
    // `*iv` is the inner optional, still empty when the caller gave no IV.
    co_return co_await std::move(**builder).unwrap_key_aes_no_padding(unwrapping_key, std::move(wrapped_key), *iv,
                                                                      std::move(approval));
  }
  if (auto* p = std::get_if<UnwrapParams::RsaAes>(&mechanism)) {
    auto builder =
        prepare(create_rsa_aes_unwrap_key_builder(kt, oc, std::move(share_with_users)), std::move(template_attributes));
    if (!builder) co_return std::unexpected(std::move(builder).error());
    co_return co_await std::move(**builder).unwrap_key_rsa_aes(unwrapping_key, std::move(wrapped_key), p->params,
                                                               std::move(approval));
  }
  if (auto* p = std::get_if<UnwrapParams::RsaOaep>(&mechanism)) {
    auto builder = prepare(create_rsa_pkcs_oaep_unwrap_key_builder(kt, oc, std::move(share_with_users)),
                           std::move(template_attributes));
    if (!builder) co_return std::unexpected(std::move(builder).error());
    // Both hashes are plain `std::uint8_t`, so swapping them would still compile; the message hash
    // goes first, then the mask generation hash.
    co_return co_await std::move(**builder).unwrap_key_rsa_pkcs_oaep(unwrapping_key, std::move(wrapped_key), p->hash,
                                                                     p->mgf_hash, std::move(approval));
  }
  if (std::holds_alternative<UnwrapParams::RsaPkcs>(mechanism)) {
    auto builder = prepare(create_rsa_pkcs_unwrap_key_builder(kt, oc, std::move(share_with_users)),
                           std::move(template_attributes));
    if (!builder) co_return std::unexpected(std::move(builder).error());
    co_return co_await std::move(**builder).unwrap_key_rsa_pkcs(unwrapping_key, std::move(wrapped_key),
                                                                std::move(approval));
  }
  // The two AES-GCM mechanisms share one builder type and differ only in the operation called on
  // it.
  auto builder =
      prepare(create_aes_gcm_unwrap_key_builder(kt, oc, std::move(share_with_users)), std::move(template_attributes));
  if (!builder) co_return std::unexpected(std::move(builder).error());
  if (auto* p = std::get_if<UnwrapParams::AesGcm>(&mechanism)) {
    co_return co_await std::move(**builder).unwrap_key_aes_gcm(unwrapping_key, std::move(wrapped_key), ByteView(p->iv),
                                                               unwrap_param_view(p->aad), p->tag_length_bits,
                                                               std::move(approval));
  }
  // `std::get` throws for any other alternative, so a new mechanism needs its own branch above the
  // GCM builder. No IV is passed here because this blob carries it in its first 12 bytes.
  auto& quillon = std::get<UnwrapParams::QuillonAesGcm>(mechanism);
  co_return co_await std::move(**builder).unwrap_key_quillon_aes_gcm(unwrapping_key, std::move(wrapped_key),
                                                                     unwrap_param_view(quillon.aad),
                                                                     quillon.tag_length_bits, std::move(approval));
}

}  // namespace quillon::core
