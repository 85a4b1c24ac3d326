#include "sdk/cluster_api/errors.hpp"

#include "sdk/codec/json/token_checks.hpp"
#include "sdk/config/types.hpp"
#include "sdk/endpoints/partition.hpp"

namespace quillon::sdk::quillonv2 {

using json::DeserializeError;
using json::PeekableTokens;
using json::Step;
using json::Token;

DescribeClustersError DescribeClustersError::unhandled(BoxError source) {
  return DescribeClustersError(Unhandled{std::move(source), ErrorMetadata()});
}

DescribeClustersError DescribeClustersError::generic(ErrorMetadata meta) {
  BoxError copy = box_error(ErrorMetadataError(meta));
  return DescribeClustersError(Unhandled{std::move(copy), std::move(meta)});
}

const ErrorMetadata& DescribeClustersError::meta() const noexcept {
  return std::visit(
      [](const auto& v) -> const ErrorMetadata& {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Unhandled>) {
          return v.meta;
        } else {
          return v.meta();
        }
      },
      value_);
}

void DescribeClustersError::display(Formatter& f) const {
  if (const auto* u = std::get_if<Unhandled>(&value_)) {
    if (auto code = u->meta.code()) {
      f.write("unhandled error (");
      f.write(*code);
      f.write(")");
    } else {
      f.write("unhandled error");
    }
    return;
  }
  std::visit(
      [&](const auto& v) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, Unhandled>) v.display(f);
      },
      value_);
}

void DescribeClustersError::debug(Formatter& f) const {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Unhandled>) {
          struct Form {
            const Unhandled& u;
            void debug(Formatter& f) const {
              f.debug_struct("Unhandled").field("source", u.source).field("meta", u.meta).finish();
            }
          };
          f.debug_tuple("Unhandled").field(Form{v}).finish();
        } else {
          struct Form {
            const V& e;
            void debug(Formatter& f) const { e.debug(f); }
          };
          f.debug_tuple(V::name).field(Form{v}).finish();
        }
      },
      value_);
}

const Error* DescribeClustersError::source() const {
  return std::visit(
      [](const auto& v) -> const Error* {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Unhandled>) {
          return v.source.get();
        } else {
          return &v;
        }
      },
      value_);
}

namespace {

// The exception's own message: only "Message" (escapes in keys resolved).
template <class E>
std::expected<E, DeserializeError> read_exception(std::string_view body) {
  if (body.empty()) body = "{}";
  PeekableTokens tokens(body);
  if (auto r = json::token::expect_start_object(tokens.next()); !r) return std::unexpected(r.error());
  E out;
  for (;;) {
    Step step = tokens.next();
    if (step && *step && (*step)->kind() == Token::Kind::EndObject) break;
    if (!step || !*step || (*step)->kind() != Token::Kind::ObjectKey) {
      return std::unexpected(endpoints::key_or_end_expected(step));
    }
    auto key = (*step)->text().to_unescaped();
    if (!key) return std::unexpected(DeserializeError::unescape_failed(std::move(key.error())));
    if (key->view() == "Message") {
      auto text = endpoints::deser::token_to_str(tokens.next());
      if (!text) return std::unexpected(std::move(text.error()));
      out.set_message(std::move(*text));
    } else if (auto skipped = json::token::skip_inner(0, tokens); !skipped) {
      return std::unexpected(skipped.error());
    }
  }
  if (Step rest = tokens.next(); !rest || *rest) {
    return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  }
  return out;
}

template <class E>
DescribeClustersError modeled(std::string_view body, const ErrorMetadata& meta) {
  auto e = read_exception<E>(body);
  if (!e) return DescribeClustersError::unhandled(box_error(std::move(e.error())));
  e->set_meta(meta);
  if (!e->message() && meta.message()) e->set_message(std::string(*meta.message()));
  return DescribeClustersError(std::move(*e));
}

}  // namespace

DescribeClustersError de_describe_clusters_http_error(std::uint16_t /*status*/, const http::Headers& headers,
                                                      std::string_view body) {
  auto builder = json_errors::parse_error_metadata(body, headers);
  if (!builder) return DescribeClustersError::unhandled(box_error(std::move(builder.error())));
  config::apply_request_id(*builder, headers);
  ErrorMetadata meta = builder->build();
  auto code = meta.code();
  if (!code) return DescribeClustersError::unhandled(box_error(ErrorMetadataError(meta)));
  if (*code == QuillonAccessDeniedException::name) return modeled<QuillonAccessDeniedException>(body, meta);
  if (*code == QuillonInternalFailureException::name) return modeled<QuillonInternalFailureException>(body, meta);
  if (*code == QuillonInvalidRequestException::name) return modeled<QuillonInvalidRequestException>(body, meta);
  if (*code == QuillonServiceException::name) return modeled<QuillonServiceException>(body, meta);
  if (*code == QuillonTagException::name) return modeled<QuillonTagException>(body, meta);
  return DescribeClustersError::generic(std::move(meta));
}

}  // namespace quillon::sdk::quillonv2
