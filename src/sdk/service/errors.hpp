#pragma once
// The error pieces every modelled service error shares: the record of a
// modelled exception (a message and the response's metadata), the
// unhandled case, and error metadata standing as an error of its own.

#include "sdk/runtime/headers.hpp"
#include "sdk/types/error.hpp"
#include "sdk/types/error_metadata.hpp"
#include "sdk/types/retry_config.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quillon::sdk::service {

// Metadata as the source of an unhandled error; it displays as the
// metadata does.
class MetadataError final : public Error {
 public:
  explicit MetadataError(ErrorMetadata meta) : meta_(std::move(meta)) {}
  const ErrorMetadata& meta() const noexcept { return meta_; }
  void display(Formatter& f) const override { meta_.display(f); }
  void debug(Formatter& f) const override { meta_.debug(f); }

 private:
  ErrorMetadata meta_;
};

// An error the client has no model for, or could not read.
class Unhandled final : public Error {
 public:
  Unhandled(BoxError source, ErrorMetadata meta) : source_(std::move(source)), meta_(std::move(meta)) {}
  const ErrorMetadata& meta() const noexcept { return meta_; }
  // "unhandled error", with " (<code>)" when the metadata has a code.
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override {
    f.debug_struct("Unhandled").field("source", source_).field("meta", meta_).finish();
  }
  const Error* source() const override { return source_.get(); }

 private:
  BoxError source_;
  ErrorMetadata meta_;
};

// A modelled exception: its name (debug form), its display name, its
// message and the response's metadata. Names are static texts.
class ModeledException final : public Error {
 public:
  ModeledException(std::string_view name, std::string_view display_name, std::optional<std::string> message,
                   ErrorMetadata meta)
      : name_(name), display_name_(display_name), message_(std::move(message)), meta_(std::move(meta)) {}
  // An OAuth-style exception, which also carries "error" and
  // "error_description".
  ModeledException with_oauth(std::optional<std::string> error, std::optional<std::string> description) && {
    oauth_ = true;
    error_ = std::move(error);
    error_description_ = std::move(description);
    return std::move(*this);
  }
  std::string_view name() const noexcept { return name_; }
  const std::optional<std::string>& message() const noexcept { return message_; }
  const std::optional<std::string>& error() const noexcept { return error_; }
  const std::optional<std::string>& error_description() const noexcept { return error_description_; }
  const ErrorMetadata& meta() const noexcept { return meta_; }
  // The display name, then ": " and the message when there is one.
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::string_view name_;
  std::string_view display_name_;
  std::optional<std::string> message_;
  ErrorMetadata meta_;
  bool oauth_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> error_description_;
};

// One modelled exception of an operation: its name, its display name, the
// error code that selects it, and whether it is modelled as retryable.
struct ExceptionRow {
  std::string_view name;
  std::string_view display_name;
  std::string_view code;
  std::optional<retry::ErrorKind> retry;
};

// An operation's error: one of its modelled exceptions (the rows `Ops`
// gives) or `Unhandled`.
template <class Ops>
class OperationError final : public Error {
 public:
  static OperationError modeled(ModeledException e) { return OperationError(std::move(e)); }
  // `source` with empty metadata.
  static OperationError unhandled(BoxError source) { return OperationError(Unhandled(std::move(source), {})); }
  // The metadata both as source and as metadata, so the code stays visible.
  static OperationError generic(ErrorMetadata meta) {
    return OperationError(Unhandled(box_error(MetadataError(meta)), meta));
  }
  // The row whose code is `code`, exactly.
  static const ExceptionRow* row_for_code(std::string_view code) {
    for (const ExceptionRow& row : Ops::rows()) {
      if (row.code == code) return &row;
    }
    return nullptr;
  }

  const ModeledException* as_modeled() const noexcept { return std::get_if<ModeledException>(&value_); }
  const Unhandled* as_unhandled() const noexcept { return std::get_if<Unhandled>(&value_); }
  bool is(std::string_view name) const noexcept { return as_modeled() != nullptr && as_modeled()->name() == name; }
  const ErrorMetadata& meta() const noexcept {
    return std::visit([](const auto& v) -> const ErrorMetadata& { return v.meta(); }, value_);
  }
  std::optional<std::string_view> code() const noexcept { return meta().code(); }
  std::optional<retry::ErrorKind> retryable_error_kind() const {
    if (const ModeledException* m = as_modeled()) {
      for (const ExceptionRow& row : Ops::rows()) {
        if (row.name == m->name()) return row.retry;
      }
    }
    return std::nullopt;
  }

  void display(Formatter& f) const override {
    std::visit([&](const auto& v) { v.display(f); }, value_);
  }
  void debug(Formatter& f) const override {
    if (const ModeledException* m = as_modeled()) {
      f.debug_tuple(m->name()).field(*m).finish();
    } else {
      f.debug_tuple("Unhandled").field(*as_unhandled()).finish();
    }
  }
  // The exception record itself, or the unhandled error's source.
  const Error* source() const override {
    if (const ModeledException* m = as_modeled()) return m;
    return as_unhandled()->source();
  }

 private:
  explicit OperationError(ModeledException e) : value_(std::move(e)) {}
  explicit OperationError(Unhandled u) : value_(std::move(u)) {}
  std::variant<ModeledException, Unhandled> value_;
};

// What an exception reader takes from an error body.
struct ExceptionBody {
  std::optional<std::string> message;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  bool oauth = false;
};
using ReadException = std::function<std::expected<ExceptionBody, BoxError>()>;

// The request id from the headers, then: no code gives `Unhandled` over
// the metadata; a code of no row gives `generic`; a row's reader that fails
// gives `Unhandled` over its error (the metadata is lost); else the
// exception, whose message falls back to the metadata's.
void apply_request_id_and_build(metadata::Builder builder, const http::Headers& headers, ErrorMetadata& out);

template <class Ops>
OperationError<Ops> dispatch_error(std::expected<metadata::Builder, BoxError> parsed, const http::Headers& headers,
                                   const ReadException& read) {
  using E = OperationError<Ops>;
  if (!parsed) return E::unhandled(std::move(parsed.error()));
  ErrorMetadata meta;
  apply_request_id_and_build(std::move(*parsed), headers, meta);
  const std::optional<std::string_view> code = meta.code();
  if (!code) return E::unhandled(box_error(MetadataError(std::move(meta))));
  std::optional<std::string> fallback;
  if (auto m = meta.message()) fallback = std::string(*m);
  const ExceptionRow* row = E::row_for_code(*code);
  if (row == nullptr) return E::generic(std::move(meta));
  std::expected<ExceptionBody, BoxError> body = read();
  if (!body) return E::unhandled(std::move(body.error()));
  ModeledException e(row->name, row->display_name, body->message ? std::move(body->message) : std::move(fallback),
                     std::move(meta));
  if (body->oauth) e = std::move(e).with_oauth(std::move(body->error), std::move(body->error_description));
  return E::modeled(std::move(e));
}

}  // namespace quillon::sdk::service
