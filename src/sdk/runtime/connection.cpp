/*
 * Formats connection addresses and metadata, checks and builds the metadata, and passes it from a
 * transport to the code that must poison the connection. Copies of a CaptureForgelConnection share
 * one mutex-guarded slot: set_connection_retriever stores a loader there, and a later get runs it
 * to obtain the ConnectionMetadata on which poison can be called.
 */
#include "sdk/runtime/connection.hpp"

#include "log/log.hpp"
#include "sdk/types/fault.hpp"

namespace quillon::sdk {

namespace {
constexpr std::string_view kConnectionTarget = "forgel_runtime_api::client::connection";
constexpr std::string_view kMoreInfo = "https://docs.quillon.invalid/sdk/errors#connection-poisoning";
}  // namespace

void SocketAddr::debug(Formatter& f) const {
  // A colon marks an IPv6 address, whose brackets keep the port apart: without them "::1" and port
  // 80 would read "::1:80".
  if (ip.find(':') != std::string::npos) {
    f.write_fmt("[{}]:{}", ip, port);
  } else {
    f.write_fmt("{}:{}", ip, port);
  }
}

void ConnectionMetadata::poison() const {
  log::info(kConnectionTarget,
            "Connection encountered an issue and should not be re-used. Marking it for closure see_for_more_info={}",
            kMoreInfo);
  (*poison_fn_)();
}

void ConnectionMetadata::debug(Formatter& f) const {
  f.debug_struct("ForgelConnection")
      .field("is_proxied", is_proxied_)
      .field("remote_addr", remote_addr_)
      .field("local_addr", local_addr_)
      .finish();
}

ConnectionMetadata ConnectionMetadataBuilder::build() && {
  // The flag is an optional so that proxied(false) counts as set and differs from a flag that was
  // left out.
  if (!is_proxied_) internal_fault("is_proxied should be set for ConnectionMetadata");
  if (!poison_fn_) internal_fault("poison_fn should be set for ConnectionMetadata");
  return ConnectionMetadata(*is_proxied_, std::move(remote_addr_), std::move(local_addr_), std::move(poison_fn_));
}

void CaptureForgelConnection::set_connection_retriever(Loader loader) const {
  auto shared = std::make_shared<const Loader>(std::move(loader));
  // Keeps the replaced loader alive until the lock is released, so that destroying its captures
  // does not run under the slot's mutex.
  std::shared_ptr<const Loader> old;
  {
    std::lock_guard lock(slot_->mutex);
    old = std::exchange(slot_->loader, std::move(shared));
  }
}

std::optional<ConnectionMetadata> CaptureForgelConnection::get() const {
  // The loader must not use this same slot, because a std::mutex cannot be locked twice by one
  // thread.
  std::lock_guard lock(slot_->mutex);
  if (!slot_->loader) {
    log::debug(kConnectionTarget, "no loader was set on the CaptureForgelConnection");
    return std::nullopt;
  }
  return (*slot_->loader)();
}

std::string ConnectorMetadata::to_string() const {
  std::string out = "http#";
  out += name.view();
  if (version) {
    out += "-";
    out += version->view();
  }
  return out;
}

}  // namespace quillon::sdk
