#pragma once
// The unwrap procedure every unwrap mechanism runs: wrapped bytes become a
// new key on one HSM that holds the wrapping key, built from the caller's
// template and replicated to the cluster.
//
// A mechanism contributes only what differs: its parameter checks (in its
// builder operation, before anything is touched), the request it sends and
// how it reads the reply. The procedure does the rest in one order: the
// session, the quorum approval, the template checks, the wrapping key's
// handle under the availability rule, one request per attempt (share users
// resolved anew on each), the replication, and the quorum clean-up.

#include "core/key.hpp"
#include "core/quorum_approval.hpp"
#include "core/session/async.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "provider/key_builder_base.hpp"
#include "provider/key_templates.hpp"
#include "wire/key_mgmt/key_template.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::provider::operations {

inline constexpr std::string_view kUnwrapTarget = "quillon_provider::qv1::session::key_management::unwrap";

// What one attempt's request is built from: the chosen HSM's cryptographic
// session handle, the wrapping key's handle and fresh copies of the rest.
struct UnwrapRequestInputs {
  std::uint32_t session_handle = 0;
  std::span<const std::uint8_t> wrapped;
  std::uint64_t wrapping_handle = 0;
  std::vector<core::Attribute> attributes;
  wire::SubTemplates sub_templates;
  // None when the builder named no share users (or the mechanism does not
  // share).
  wire::ShareUserIds share_users;
};

// One mechanism's part. It holds the mechanism's checked parameters and is
// read, never changed, by every attempt.
class UnwrapMechanism {
 public:
  virtual ~UnwrapMechanism() = default;
  // The target of the create and request steps' events.
  virtual std::string_view target() const = 0;
  // The mechanism as the progress events name it: "AES No Padding".
  virtual std::string_view log_name() const = 0;
  // Whether the request carries the ids of the builder's share users.
  virtual bool shares_with_users() const { return true; }
  // Whether the request step announces the request before it reads the
  // connection's session handle (so the line is written when that fails).
  virtual bool announces_request_early() const { return false; }
  // Whether the request step announces the request at all.
  virtual bool announces_request() const { return true; }
  // How the create step's events name the wrapping key.
  virtual std::string_view retrieved_key_text() const { return "Successfully retrieved wrapping HSM key"; }
  virtual std::string_view key_handle_text() const { return "Wrapping HSM key handle is "; }
  // The request, or its refusal already read as an unwrap error.
  virtual std::expected<wire::HsmRequest, core::UnwrapKeyError> create_request(UnwrapRequestInputs inputs) const = 0;
  // The new key's handle, or the HSM's refusal read as an unwrap error.
  virtual std::expected<std::uint64_t, core::UnwrapKeyError> process_response(wire::HsmResponse reply) const = 0;
};

// What the builder operation hands to the procedure once its checks passed.
struct UnwrapContext {
  // A copy of the caller's key; whether it is one of ours is judged when
  // the key is about to be used.
  std::unique_ptr<core::Key> wrapping_key;
  std::vector<std::uint8_t> wrapped;
  std::shared_ptr<const UnwrapMechanism> mechanism;
};

// The procedure proper: consumes the builder (template, share users, the
// session's weak link) and the context. A given approval is approved on
// every HSM before anything is made; when the unwrap then fails, the
// approval is cleared and its token deleted so it authorises nothing else.
core::AsyncResult<core::BoxedKey, core::UnwrapKeyError> do_key_unwrap_with_key_unwrap_context_constructor(
    ProviderKeyBuilder builder, UnwrapContext context, std::optional<core::QuorumApproval> approval);

// A builder operation whose parameter check failed: nothing is touched.
core::AsyncResult<core::BoxedKey, core::UnwrapKeyError> unwrap_refused(core::UnwrapKeyError error);

// The builder handed to the caller for one mechanism: the key builder behind
// the mechanism's interface. The mechanism adds its one operation.
template <class Interface>
class UnwrapKeyBuilderBase : public KeyBuilderBase<Interface> {
 public:
  using KeyBuilderBase<Interface>::KeyBuilderBase;

 protected:
  // Runs the procedure with everything the operation took moved in, so the
  // returned future does not refer to this builder.
  core::AsyncResult<core::BoxedKey, core::UnwrapKeyError> run(const core::Key& wrapping_key,
                                                              std::vector<std::uint8_t> wrapped,
                                                              std::shared_ptr<const UnwrapMechanism> mechanism,
                                                              std::optional<core::QuorumApproval> approval) {
    UnwrapContext context{wrapping_key.clone_box(), std::move(wrapped), std::move(mechanism)};
    return do_key_unwrap_with_key_unwrap_context_constructor(std::move(this->key_builder()), std::move(context),
                                                             std::move(approval));
  }
};

}  // namespace quillon::provider::operations
