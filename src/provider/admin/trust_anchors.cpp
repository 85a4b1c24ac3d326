// The mTLS trust anchors of the cluster (two slots on every HSM) and the
// enforcement of mTLS, which may only be switched while every registered
// trust anchor covers the whole cluster.

#include "provider/admin/cluster_wide.hpp"
#include "provider/admin/partition_quorum.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/async_mutex.hpp"
#include "support/openssl/x509_chain.hpp"
#include "wire/commands/mtls.hpp"

#include <algorithm>
#include <map>

namespace quillon::provider {
namespace {

namespace mtls = wire::mtls;
using core::DeregisterMtlsTrustAnchorError;
using core::ListMtlsTrustAnchorsError;
using core::MtlsTrustAnchor;
using core::RegisterMtlsTrustAnchorError;

constexpr std::string_view kTrustAnchorsTarget = "quillon_provider::qv1::session::mtls";
// The largest certificate text an HSM stores (and returns in one answer).
constexpr std::size_t kMaxCertificateSize = mtls::list_trust_anchor_certificates::kReplyBufferSize;
constexpr std::uint32_t kTrustAnchorVersion = 1;

// Registrations of this process take turns from listing to writing, so two
// of them never choose the same free slot.
support::AsyncMutex& registration_lock() {
  static support::AsyncMutex lock;
  return lock;
}

// What one HSM reports for one occupied slot.
struct TrustAnchorInfo {
  std::string certificate;
  std::uint32_t slot_id = 0;
  std::uint32_t version = 0;
};

template <class E>
E trust_anchor_not_implemented(std::string name) {
  return E(core::CommonProviderError(core::CommonProviderError::OperationNotImplemented{std::move(name)}));
}

// The provider connection must exist and the cluster must offer trust-anchor
// configuration.
template <class E>
std::expected<void, E> mtls_feature(TavrinSession& session, std::string_view operation) {
  auto host = session.provider_connection_arc();
  if (!host) return std::unexpected(admin::device_lost<E>());
  if (!(*host)->allowed_features().contains(core::Feature::MtlsConfiguration)) {
    return std::unexpected(trust_anchor_not_implemented<E>(std::string(operation)));
  }
  return {};
}

// A listing's failure in another operation's error: the same device or
// provider case.
template <class E>
E from_list_error(const ListMtlsTrustAnchorsError& error) {
  if (const auto* device = error.get_if<ListMtlsTrustAnchorsError::Device>()) return E(device->error);
  return E(error.get_if<ListMtlsTrustAnchorsError::Provider>()->error);
}

RegisterMtlsTrustAnchorError from_x509_chain_error_to_register_client_certificate_error(
    const support::X509ChainError& error) {
  using E = RegisterMtlsTrustAnchorError;
  namespace x = support::x509_cases;
  if (error.is<x::OpensslInternal>()) return provider_internal<E>(error);
  if (error.is<x::CertificateExpired>()) return E(E::ExpiredCertificate{error.to_string()});
  if (error.is<x::UnsupportedSignatureAlgorithm>()) return E(E::UnsupportedSignatureAlgorithm{error.to_string()});
  return E(E::InvalidCertificate{error.to_string()});
}

RegisterMtlsTrustAnchorError map_firmware_error_to_register_client_certificate_error(const wire::FirmwareError& error) {
  using E = RegisterMtlsTrustAnchorError;
  using K = wire::FirmwareErrorKind;
  switch (error.kind()) {
    case K::OfficerNotLoggedIn: return E(E::AdminNotLoggedIn{});
    case K::UserNotLoggedIn:
      return E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case K::InvalidInputData: return E(E::InvalidCertificate{error.to_string()});
    case K::Certificate:
      if (error.certificate().kind() == wire::CertificateError::Kind::VerificationFailed) {
        return E(E::InvalidCertificate{error.to_string()});
      }
      return provider_internal<E>(error);
    default: return admin::common_firmware_error<E>(error);
  }
}

DeregisterMtlsTrustAnchorError map_firmware_error_to_deregister_mtls_trust_anchor_error(
    const wire::FirmwareError& error) {
  using E = DeregisterMtlsTrustAnchorError;
  using K = wire::FirmwareErrorKind;
  switch (error.kind()) {
    case K::OfficerNotLoggedIn: return E(E::AdminNotLoggedIn{});
    case K::UserNotLoggedIn:
      return E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case K::InvalidInputData: return E(E::CertificateReferenceInvalid{});
    case K::SessionNotAllowed: return E(E::CertificateInUse{});
    default: return admin::common_firmware_error<E>(error);
  }
}

asio::awaitable<std::expected<void, RegisterMtlsTrustAnchorError>> register_mtls_trust_anchor_on_hsm(
    std::shared_ptr<HsmConnection> connection, std::string certificate, std::uint32_t slot_id, std::uint32_t version) {
  using E = RegisterMtlsTrustAnchorError;
  const std::string name = connection->debug_string();
  log::debug(kTrustAnchorsTarget, "Register mtls trust anchor certificate on connection: {}", name);
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kTrustAnchorsTarget,
             "Generating a register mtls certificate request packet to send over e2e on connection {}", name);
  auto request = mtls::register_trust_anchor_certificate::create_request(
      *handle, std::vector<std::uint8_t>(certificate.begin(), certificate.end()), slot_id, version);
  if (!request) co_return std::unexpected(provider_internal<E>(request.error()));
  log::trace(kTrustAnchorsTarget, "Sending register mtls certificate request over e2e on connection {}", name);
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kTrustAnchorsTarget, "Processing register mtls certificate response");
  if (auto checked = mtls::register_trust_anchor_certificate::process_response(*response); !checked) {
    auto refusal = admin::refused_by_hsm(kTrustAnchorsTarget, connection,
                                         map_firmware_error_to_register_client_certificate_error(checked.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::info(kTrustAnchorsTarget, "Successfully registered mtls certificate on connection {}", name);
  co_return std::expected<void, E>{};
}

asio::awaitable<std::expected<void, DeregisterMtlsTrustAnchorError>> deregister_mtls_trust_anchor_on_hsm(
    std::shared_ptr<HsmConnection> connection, std::shared_ptr<const core::TrustAnchorInputData> input) {
  using E = DeregisterMtlsTrustAnchorError;
  const std::string name = connection->debug_string();
  log::debug(kTrustAnchorsTarget, "Deregister mtls trust anchor certificate on connection: {}", name);
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kTrustAnchorsTarget,
             "Generating a deregister mtls certificate request packet to send over e2e on connection {}", name);
  const auto* slot_id = std::get_if<std::uint32_t>(&input->value);
  if (slot_id == nullptr) {
    co_return std::unexpected(trust_anchor_not_implemented<E>("TrustAnchorInputData::Certificate is not implemented"));
  }
  log::debug(kTrustAnchorsTarget, "Attempting to deregister mtls certificate with reference {}", *slot_id);
  auto request = mtls::deregister_trust_anchor_certificate::create_request(*handle, *slot_id);
  if (!request) co_return std::unexpected(provider_internal<E>(request.error()));
  log::trace(kTrustAnchorsTarget, "Sending deregister mtls certificate request over e2e on connection {}", name);
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  log::trace(kTrustAnchorsTarget, "Processing deregister mtls certificate response");
  if (auto checked = mtls::deregister_trust_anchor_certificate::process_response(*response); !checked) {
    auto refusal = admin::refused_by_hsm(kTrustAnchorsTarget, connection,
                                         map_firmware_error_to_deregister_mtls_trust_anchor_error(checked.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::info(kTrustAnchorsTarget, "Successfully deregistered mtls certificate on connection {}", name);
  co_return std::expected<void, E>{};
}

// Both slots, one request each; a failure on slot 1 leaves slot 2 unasked.
asio::awaitable<std::expected<std::vector<TrustAnchorInfo>, ListMtlsTrustAnchorsError>> list_mtls_trust_anchors_on_hsm(
    std::shared_ptr<HsmConnection> connection) {
  using E = ListMtlsTrustAnchorsError;
  const std::string name = connection->debug_string();
  log::debug(kTrustAnchorsTarget, "List mtls trust anchors on connection: {}", name);
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  std::vector<TrustAnchorInfo> found;
  for (std::uint32_t slot_id = 1; slot_id <= mtls::kMaxSlotId; ++slot_id) {
    log::trace(kTrustAnchorsTarget,
               "Generating a list mtls trust anchors request packet to send over e2e on connection {}", name);
    auto request = mtls::list_trust_anchor_certificates::create_request(*handle, slot_id);
    if (!request) co_return std::unexpected(provider_internal<E>(request.error()));
    log::trace(kTrustAnchorsTarget, "Sending list mtls trust anchors request over e2e on connection {}", name);
    auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    log::trace(kTrustAnchorsTarget, "Processing list mtls trust anchors response");
    auto anchor = mtls::list_trust_anchor_certificates::process_response(*response);
    if (!anchor) {
      auto refusal =
          admin::refused_by_hsm(kTrustAnchorsTarget, connection, admin::common_firmware_error<E>(anchor.error()));
      co_return std::unexpected(co_await std::move(refusal));
    }
    if (!*anchor) {
      log::debug(kTrustAnchorsTarget, "Requested Slot is empty on connection {}", name);
      continue;
    }
    log::info(kTrustAnchorsTarget, "Successfully list mtls trust anchor on connection {}", name);
    found.push_back(TrustAnchorInfo{std::move((*anchor)->certificate), slot_id, (*anchor)->version});
  }
  co_return found;
}

struct Tally {
  std::optional<std::string> certificate;
  std::optional<std::uint32_t> version;
  std::uint64_t count = 0;
};

void fold_trust_anchors(std::map<std::uint32_t, Tally>& tallies, const TrustAnchorInfo& info) {
  auto [entry, inserted] = tallies.try_emplace(info.slot_id, Tally{info.certificate, info.version, 1});
  if (inserted) return;
  Tally& tally = entry->second;
  tally.count += 1;
  if (tally.certificate && *tally.certificate != info.certificate) tally.certificate.reset();
  if (tally.version && *tally.version != info.version) tally.version.reset();
}

std::optional<std::uint32_t> find_lowest_available_slot_id(const std::vector<MtlsTrustAnchor>& anchors,
                                                           std::uint32_t maximum) {
  if (anchors.size() >= maximum) return std::nullopt;
  for (std::uint32_t slot_id = 1; slot_id <= maximum; ++slot_id) {
    const bool taken = std::any_of(anchors.begin(), anchors.end(),
                                   [slot_id](const MtlsTrustAnchor& anchor) { return anchor.slot_id == slot_id; });
    if (!taken) return slot_id;
  }
  return std::nullopt;
}

// The slot already holding exactly this text on some HSMs, to complete its
// coverage; on every HSM it is a duplicate.
std::expected<std::optional<std::uint32_t>, RegisterMtlsTrustAnchorError> find_matching_reference(
    const std::vector<MtlsTrustAnchor>& anchors, const std::string& certificate) {
  using E = RegisterMtlsTrustAnchorError;
  for (const auto& anchor : anchors) {
    if (!anchor.certificate || *anchor.certificate != certificate) continue;
    if (!anchor.partial_coverage) return std::unexpected(E(E::DuplicateCertificate{}));
    return anchor.slot_id;
  }
  return std::nullopt;
}

// The steps registration and deregistration share before anything is sent.
template <class E>
asio::awaitable<std::expected<admin::Connections, E>> write_gate(std::shared_ptr<TavrinSession> session,
                                                                 std::string_view operation,
                                                                 std::optional<std::size_t> certificate_size,
                                                                 core::OptionalApproval approval) {
  if (session->session_type() == core::SessionType::ReadOnly) {
    co_return std::unexpected(admin::read_only_session<E>());
  }
  if (auto offered = mtls_feature<E>(*session, operation); !offered) {
    co_return std::unexpected(std::move(offered.error()));
  }
  if constexpr (requires { typename E::OversizedCertificate; }) {
    if (certificate_size && *certificate_size > kMaxCertificateSize) {
      co_return std::unexpected(E(typename E::OversizedCertificate{}));
    }
  }
  auto username = co_await session->last_logged_in_username();
  if (!username) {
    co_return std::unexpected(E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{})));
  }
  auto gate = co_await admin::partition_quorum_gate<E>(session, std::move(approval));
  if (!gate) co_return std::unexpected(std::move(gate.error()));
  co_return co_await admin::connection_list<E>(session,
                                               [](const GetHsmConnectionError&) { return admin::device_lost<E>(); });
}

}  // namespace

asio::awaitable<std::expected<std::vector<MtlsTrustAnchor>, ListMtlsTrustAnchorsError>>
TavrinSession::list_mtls_trust_anchors() {
  using E = ListMtlsTrustAnchorsError;
  auto self = shared_from_this();
  if (auto offered = mtls_feature<E>(*self, "list trust anchors"); !offered) {
    co_return std::unexpected(std::move(offered.error()));
  }
  auto connections =
      co_await admin::connection_list<E>(self, [](const GetHsmConnectionError&) { return admin::device_lost<E>(); });
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto results =
      co_await admin::on_every_hsm<std::vector<TrustAnchorInfo>, E>(*connections, list_mtls_trust_anchors_on_hsm);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  std::map<std::uint32_t, Tally> tallies;
  for (const auto& result : results) {
    for (const auto& info : *result) fold_trust_anchors(tallies, info);
  }
  std::vector<MtlsTrustAnchor> anchors;
  for (auto& [slot_id, tally] : tallies) {
    const bool partial = tally.count != results.size() || !tally.certificate || !tally.version;
    anchors.push_back(MtlsTrustAnchor{std::move(tally.certificate), tally.version, slot_id, partial});
  }
  co_return anchors;
}

asio::awaitable<std::expected<MtlsTrustAnchor, RegisterMtlsTrustAnchorError>> TavrinSession::register_mtls_trust_anchor(
    core::Bytes certificate_bytes, core::OptionalApproval approval) {
  using E = RegisterMtlsTrustAnchorError;
  auto self = shared_from_this();
  auto connections =
      co_await write_gate<E>(self, "register trust anchor", certificate_bytes.size(), std::move(approval));
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto chain = support::X509Chain::check_chain_expiration(certificate_bytes);
  if (!chain) co_return std::unexpected(from_x509_chain_error_to_register_client_certificate_error(chain.error()));
  if (auto signed_well = chain->check_signing_algorithm(); !signed_well) {
    co_return std::unexpected(from_x509_chain_error_to_register_client_certificate_error(signed_well.error()));
  }
  const std::string certificate(certificate_bytes.begin(), certificate_bytes.end());

  auto turn = co_await registration_lock().lock();
  auto listed = co_await self->list_mtls_trust_anchors();
  if (!listed) co_return std::unexpected(from_list_error<E>(listed.error()));
  auto matching = find_matching_reference(*listed, certificate);
  if (!matching) co_return std::unexpected(std::move(matching.error()));
  std::optional<std::uint32_t> slot_id = *matching;
  if (!slot_id) slot_id = find_lowest_available_slot_id(*listed, mtls::kMaxSlotId);
  if (!slot_id) co_return std::unexpected(E(E::MaximumCertificateRegistered{}));

  const std::uint32_t slot = *slot_id;
  auto register_on = [&certificate, slot](std::shared_ptr<HsmConnection> connection) {
    return register_mtls_trust_anchor_on_hsm(connection, certificate, slot, kTrustAnchorVersion);
  };
  auto results = co_await admin::on_every_hsm<void, E>(*connections, register_on);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  self->clear_last_approved_token(admin::kPartitionDataService);
  co_return MtlsTrustAnchor{certificate, kTrustAnchorVersion, slot, false};
}

asio::awaitable<std::expected<void, DeregisterMtlsTrustAnchorError>> TavrinSession::deregister_mtls_trust_anchor(
    core::TrustAnchorInputData trust_anchor, core::OptionalApproval approval) {
  using E = DeregisterMtlsTrustAnchorError;
  auto self = shared_from_this();
  auto connections = co_await write_gate<E>(self, "deregister trust anchor", std::nullopt, std::move(approval));
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  auto input = std::make_shared<const core::TrustAnchorInputData>(std::move(trust_anchor));
  auto deregister_on = [input](std::shared_ptr<HsmConnection> connection) {
    return deregister_mtls_trust_anchor_on_hsm(connection, input);
  };
  auto results = co_await admin::on_every_hsm<void, E>(*connections, deregister_on);
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  self->clear_last_approved_token(admin::kPartitionDataService);
  co_return std::expected<void, E>{};
}

asio::awaitable<std::expected<core::ClusterPolicy, core::GetPolicyError>> TavrinSession::get_mtls_enforcement(
    std::uint8_t kind, std::uint8_t value) {
  using E = core::GetPolicyError;
  auto self = shared_from_this();
  if (auto offered = mtls_feature<E>(*self, "get mTLS enforcement"); !offered) {
    co_return std::unexpected(std::move(offered.error()));
  }
  if (kind != static_cast<std::uint8_t>(core::Policy::MtlsEnforce)) {
    log::error(kTrustAnchorsTarget, "Get mtls enforcement called with unexpected policy argument.");
    co_return std::unexpected(E(E::PolicyNotDefined{}));
  }
  co_return co_await self->get_policy(core::Policy::MtlsEnforce, value != 0);
}

asio::awaitable<std::expected<void, core::SetPolicyError>> TavrinSession::set_mtls_enforcement(
    std::uint8_t kind, std::uint8_t value, core::OptionalApproval approval) {
  using E = core::SetPolicyError;
  auto self = shared_from_this();
  if (self->session_type() == core::SessionType::ReadOnly) co_return std::unexpected(admin::read_only_session<E>());
  if (auto offered = mtls_feature<E>(*self, "set mTLS enforcement"); !offered) {
    co_return std::unexpected(std::move(offered.error()));
  }
  if (kind != static_cast<std::uint8_t>(core::Policy::MtlsEnforce)) {
    log::error(kTrustAnchorsTarget, "Set mtls enforcement called with unexpected policy argument.");
    co_return std::unexpected(E(E::PolicyNotDefined{}));
  }
  auto listed = co_await self->list_mtls_trust_anchors();
  if (!listed) co_return std::unexpected(from_list_error<E>(listed.error()));
  for (const auto& anchor : *listed) {
    if (anchor.partial_coverage) {
      log::error(kTrustAnchorsTarget, "Set mTLS enforcement Failed. Trust Anchor {} has partial coverage.",
                 anchor.slot_id);
      co_return std::unexpected(E(E::TrustAnchorsInconsistent{}));
    }
  }
  // Enforcing mTLS with no trust anchor would leave no client able to
  // connect; switching it off stays possible.
  if (value != 0 && listed->empty()) {
    log::error(kTrustAnchorsTarget, "Set mTLS enforcement Failed. No trust anchor is registered.");
    co_return std::unexpected(E(E::NoTrustAnchor{}));
  }
  co_return co_await self->set_policy(core::Policy::MtlsEnforce, value != 0, std::move(approval));
}

}  // namespace quillon::provider
