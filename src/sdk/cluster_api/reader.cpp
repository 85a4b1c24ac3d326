#include "sdk/cluster_api/reader.hpp"

#include "sdk/codec/json/token_checks.hpp"
#include "sdk/endpoints/partition.hpp"

namespace quillon::sdk::quillonv2 {
namespace {

using json::DeserializeError;
using json::PeekableTokens;
using json::Step;
using json::Token;
template <class T>
using Read = std::expected<T, DeserializeError>;
using Done = std::expected<void, DeserializeError>;

bool is(const Step& step, Token::Kind kind) {
  return step && *step && (*step)->kind() == kind;
}

// Walks an object whose opening brace was taken; `member(key)` reads the
// value of a known key and returns false for an unknown one, which is then
// skipped.
template <class Member>
Done each_member(PeekableTokens& tokens, Member member) {
  for (;;) {
    Step step = tokens.next();
    if (is(step, Token::Kind::EndObject)) return {};
    if (!is(step, Token::Kind::ObjectKey)) return std::unexpected(endpoints::key_or_end_expected(step));
    auto key = (*step)->text().to_unescaped();
    if (!key) return std::unexpected(DeserializeError::unescape_failed(std::move(key.error())));
    auto known = member(key->view());
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known) {
      if (auto skipped = json::token::skip_inner(0, tokens); !skipped) return skipped;
    }
  }
}

// Opens an object (true), reads null (false) or fails with `message`.
Read<bool> open(PeekableTokens& tokens, Token::Kind kind, std::string_view message) {
  Step step = tokens.next();
  if (!step) return std::unexpected(step.error());
  if (is(step, Token::Kind::ValueNull)) return false;
  if (!is(step, kind)) return std::unexpected(DeserializeError::custom(std::string(message)));
  return true;
}

Read<std::optional<std::string>> text(PeekableTokens& tokens) {
  return endpoints::deser::token_to_str(tokens.next());
}

// A secret text: the unescaped copy (owned only when the value held
// escapes) is wiped before it is dropped.
Read<std::optional<SecretText>> secret(PeekableTokens& tokens) {
  Step step = tokens.next();
  if (!step) return std::unexpected(step.error());
  if (is(step, Token::Kind::ValueNull)) return std::optional<SecretText>();
  if (!is(step, Token::Kind::ValueString)) {
    return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
  }
  auto unescaped = (*step)->text().to_unescaped();
  if (!unescaped) return std::unexpected(DeserializeError::unescape_failed(std::move(unescaped.error())));
  std::optional<SecretText> out(SecretText(unescaped->view()));
  if (!unescaped->is_borrowed()) {
    std::string owned = std::move(*unescaped).into_owned();
    crypto::wipe(owned.data(), owned.size());
  }
  return out;
}

template <class E>
Read<std::optional<E>> enumeration(PeekableTokens& tokens) {
  auto t = text(tokens);
  if (!t) return std::unexpected(std::move(t.error()));
  if (!*t) return std::optional<E>();
  return std::optional<E>(E::from(**t));
}

Read<std::optional<DateTime>> timestamp(PeekableTokens& tokens) {
  return json::token::expect_timestamp_or_null(tokens.next(), TimestampFormat::EpochSeconds);
}

// Stores a read value into `slot`, passing errors on.
template <class T, class S>
Read<bool> put(Read<std::optional<T>> value, std::optional<S>& slot) {
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value) {
    slot = std::move(**value);
  } else {
    slot.reset();
  }
  return true;
}

Read<std::optional<Certificates>> de_certificates(PeekableTokens& tokens) {
  auto opened = open(tokens, Token::Kind::StartObject, "expected start object or null");
  if (!opened || !*opened) return opened ? Read<std::optional<Certificates>>() : std::unexpected(opened.error());
  Certificates c;
  auto done = each_member(tokens, [&](std::string_view key) -> Read<bool> {
    if (key == "ClusterCsr") return put(text(tokens), c.cluster_csr);
    if (key == "HsmCertificate") return put(text(tokens), c.hsm_certificate);
    if (key == "YwkHardwareCertificate") return put(text(tokens), c.ywk_hardware_certificate);
    if (key == "ManufacturerHardwareCertificate") return put(text(tokens), c.manufacturer_hardware_certificate);
    if (key == "ClusterCertificate") return put(text(tokens), c.cluster_certificate);
    return false;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::optional(std::move(c));
}

Read<std::optional<BackupRetentionPolicy>> de_backup_retention_policy(PeekableTokens& tokens) {
  auto opened = open(tokens, Token::Kind::StartObject, "expected start object or null");
  if (!opened || !*opened) {
    return opened ? Read<std::optional<BackupRetentionPolicy>>() : std::unexpected(opened.error());
  }
  BackupRetentionPolicy p;
  auto done = each_member(tokens, [&](std::string_view key) -> Read<bool> {
    if (key == "Type") return put(enumeration<BackupRetentionType>(tokens), p.type);
    if (key == "Value") return put(text(tokens), p.value);
    return false;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::optional(std::move(p));
}

Read<std::optional<Hsm>> de_hsm(PeekableTokens& tokens) {
  auto opened = open(tokens, Token::Kind::StartObject, "expected start object or null");
  if (!opened || !*opened) return opened ? Read<std::optional<Hsm>>() : std::unexpected(opened.error());
  HsmBuilder b;
  std::optional<std::string> id;
  Hsm& h = b.rest();
  auto done = each_member(tokens, [&](std::string_view key) -> Read<bool> {
    if (key == "AvailabilityZone") return put(text(tokens), h.availability_zone);
    if (key == "ClusterId") return put(text(tokens), h.cluster_id);
    if (key == "SubnetId") return put(text(tokens), h.subnet_id);
    if (key == "TevoId") return put(text(tokens), h.tevo_id);
    if (key == "TevoIp") return put(text(tokens), h.tevo_ip);
    if (key == "TevoIpV6") return put(text(tokens), h.tevo_ipv6);
    if (key == "HsmId") return put(text(tokens), id);
    if (key == "HsmType") return put(text(tokens), h.hsm_type);
    if (key == "State") return put(enumeration<HsmState>(tokens), h.state);
    if (key == "StateMessage") return put(text(tokens), h.state_message);
    return false;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  b.set_hsm_id(std::move(id).value_or(std::string()));
  return std::optional(*std::move(b).build());
}

Read<std::optional<Tag>> de_tag(PeekableTokens& tokens) {
  auto opened = open(tokens, Token::Kind::StartObject, "expected start object or null");
  if (!opened || !*opened) return opened ? Read<std::optional<Tag>>() : std::unexpected(opened.error());
  std::optional<std::string> key_text;
  std::optional<std::string> value_text;
  auto done = each_member(tokens, [&](std::string_view key) -> Read<bool> {
    if (key == "Key") return put(text(tokens), key_text);
    if (key == "Value") return put(text(tokens), value_text);
    return false;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  TagBuilder b;
  b.set_key(std::move(key_text).value_or(std::string())).set_value(std::move(value_text).value_or(std::string()));
  return std::optional(*std::move(b).build());
}

template <class T, class Element>
Read<std::optional<std::vector<T>>> de_list(PeekableTokens& tokens, Element element) {
  auto opened = open(tokens, Token::Kind::StartArray, "expected start array or null");
  if (!opened || !*opened) return opened ? Read<std::optional<std::vector<T>>>() : std::unexpected(opened.error());
  std::vector<T> out;
  for (;;) {
    if (is(tokens.peek(), Token::Kind::EndArray)) {
      tokens.next();
      return std::optional(std::move(out));
    }
    auto one = element(tokens);
    if (!one) return std::unexpected(std::move(one.error()));
    if (*one) out.push_back(std::move(**one));
  }
}

Read<std::optional<SubnetMapping>> de_external_subnet_mapping(PeekableTokens& tokens) {
  auto opened = open(tokens, Token::Kind::StartObject, "expected start object or null");
  if (!opened || !*opened) return opened ? Read<std::optional<SubnetMapping>>() : std::unexpected(opened.error());
  SubnetMapping map;
  auto done = each_member(tokens, [&](std::string_view key) -> Read<bool> {
    auto value = text(tokens);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value) map.insert_or_assign(std::string(key), std::move(**value));
    return true;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::optional(std::move(map));
}

Read<std::optional<Cluster>> de_cluster(PeekableTokens& tokens) {
  auto opened = open(tokens, Token::Kind::StartObject, "expected start object or null");
  if (!opened || !*opened) return opened ? Read<std::optional<Cluster>>() : std::unexpected(opened.error());
  Cluster c;
  auto done = each_member(tokens, [&](std::string_view key) -> Read<bool> {
    if (key == "BackupPolicy") return put(enumeration<BackupPolicy>(tokens), c.backup_policy);
    if (key == "BackupRetentionPolicy") return put(de_backup_retention_policy(tokens), c.backup_retention_policy);
    if (key == "ClusterId") return put(text(tokens), c.cluster_id);
    if (key == "CreateTimestamp") return put(timestamp(tokens), c.create_timestamp);
    if (key == "Hsms") return put(de_list<Hsm>(tokens, de_hsm), c.hsms);
    if (key == "HsmType") return put(text(tokens), c.hsm_type);
    if (key == "HsmTypeRollbackExpiration") return put(timestamp(tokens), c.hsm_type_rollback_expiration);
    if (key == "PreCoPassword") return put(secret(tokens), c.pre_co_password);
    if (key == "SecurityGroup") return put(text(tokens), c.security_group);
    if (key == "SourceBackupId") return put(text(tokens), c.source_backup_id);
    if (key == "State") return put(enumeration<ClusterState>(tokens), c.state);
    if (key == "StateMessage") return put(text(tokens), c.state_message);
    if (key == "SubnetMapping") return put(de_external_subnet_mapping(tokens), c.subnet_mapping);
    if (key == "VpcId") return put(text(tokens), c.vpc_id);
    if (key == "NetworkType") return put(enumeration<NetworkType>(tokens), c.network_type);
    if (key == "Certificates") return put(de_certificates(tokens), c.certificates);
    if (key == "TagList") return put(de_list<Tag>(tokens, de_tag), c.tag_list);
    if (key == "Mode") return put(enumeration<ClusterMode>(tokens), c.mode);
    return false;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::optional(std::move(c));
}

// An empty body is not read as "{}": a success without a document is a
// broken answer, not an answer without clusters.
Read<DescribeClustersOutput> read_output(std::string_view body) {
  PeekableTokens tokens(body);
  if (auto r = json::token::expect_start_object(tokens.next()); !r) return std::unexpected(r.error());
  DescribeClustersOutput out;
  auto done = each_member(tokens, [&](std::string_view key) -> Read<bool> {
    if (key == "Clusters") return put(de_list<Cluster>(tokens, de_cluster), out.clusters);
    if (key == "NextToken") return put(text(tokens), out.next_token);
    return false;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (Step rest = tokens.next(); !rest || *rest) {
    return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  }
  return out;
}

}  // namespace

std::expected<DescribeClustersOutput, DescribeClustersError> de_describe_clusters_http_response(
    std::uint16_t /*status*/, const http::Headers& headers, std::string_view body) {
  auto out = read_output(body);
  if (!out) return std::unexpected(DescribeClustersError::unhandled(box_error(std::move(out.error()))));
  if (auto id = headers.request_id()) out->_request_id = std::string(*id);
  return std::move(*out);
}

}  // namespace quillon::sdk::quillonv2
