#pragma once
// The errors of DescribeClusters: the five exceptions the service models
// and `Unhandled` for anything else (an unknown code keeps its metadata, a
// reading failure keeps its cause), read from the service's JSON error
// responses.

#include "sdk/codec/json/deserialize_error.hpp"
#include "sdk/runtime/headers.hpp"
#include "sdk/service/json_error_metadata.hpp"
#include "sdk/types/error.hpp"
#include "sdk/types/error_metadata.hpp"
#include "sdk/types/retry_config.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillon::sdk::quillonv2 {

// Error metadata as an error value, so that a copy can be the cause of an
// unhandled error.
class ErrorMetadataError final : public Error {
 public:
  explicit ErrorMetadataError(ErrorMetadata meta) : meta_(std::move(meta)) {}
  const ErrorMetadata& meta() const noexcept { return meta_; }
  void display(Formatter& f) const override { meta_.display(f); }
  void debug(Formatter& f) const override { meta_.debug(f); }

 private:
  ErrorMetadata meta_;
};

// One modeled exception: its message and the response's metadata.
template <class Name>
class ModeledException final : public Error {
 public:
  static constexpr std::string_view name = Name::value;
  ModeledException() = default;
  ModeledException(std::optional<std::string> message, ErrorMetadata meta)
      : message_(std::move(message)), meta_(std::move(meta)) {}
  const std::optional<std::string>& message() const noexcept { return message_; }
  const ErrorMetadata& meta() const noexcept { return meta_; }
  void set_message(std::optional<std::string> m) { message_ = std::move(m); }
  void set_meta(ErrorMetadata m) { meta_ = std::move(m); }
  void display(Formatter& f) const override {
    f.write(name);
    if (message_) {
      f.write(": ");
      f.write(*message_);
    }
  }
  void debug(Formatter& f) const override {
    f.debug_struct(name).field("message", message_).field("meta", meta_).finish();
  }

 private:
  std::optional<std::string> message_;
  ErrorMetadata meta_;
};

#define QUILLON_QUILLONV2_EXCEPTION(type)            \
  struct type##Name {                                \
    static constexpr std::string_view value = #type; \
  };                                                 \
  using type = ModeledException<type##Name>;
QUILLON_QUILLONV2_EXCEPTION(QuillonAccessDeniedException)
QUILLON_QUILLONV2_EXCEPTION(QuillonInternalFailureException)
QUILLON_QUILLONV2_EXCEPTION(QuillonInvalidRequestException)
QUILLON_QUILLONV2_EXCEPTION(QuillonServiceException)
QUILLON_QUILLONV2_EXCEPTION(QuillonTagException)
#undef QUILLON_QUILLONV2_EXCEPTION

struct Unhandled {
  BoxError source;
  ErrorMetadata meta;
};

class DescribeClustersError final : public Error {
 public:
  using Value = std::variant<QuillonAccessDeniedException, QuillonInternalFailureException,
                             QuillonInvalidRequestException, QuillonServiceException, QuillonTagException, Unhandled>;
  template <class E>
  requires std::is_constructible_v<Value, E> DescribeClustersError(E value) : value_(std::move(value)) {}

  // Any error as the cause, with empty metadata.
  static DescribeClustersError unhandled(BoxError source);
  // The metadata, and a copy of it as the cause.
  static DescribeClustersError generic(ErrorMetadata meta);

  const Value& value() const noexcept { return value_; }
  template <class E>
  const E* as() const noexcept {
    return std::get_if<E>(&value_);
  }
  bool is_unhandled() const noexcept { return std::holds_alternative<Unhandled>(value_); }
  const ErrorMetadata& meta() const noexcept;
  std::optional<std::string_view> code() const noexcept { return meta().code(); }
  // No exception of this operation is retryable.
  std::optional<retry::ErrorKind> retryable_error_kind() const noexcept { return std::nullopt; }

  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override;

 private:
  Value value_;
};

namespace json_errors {

// The JSON error metadata every JSON service client reads (service/json_error_metadata.hpp).
using service::json_errors::parse_error_metadata;
using service::json_errors::sanitize_error_code;

}  // namespace json_errors

// A response that is not a success, read into the operation's error.
DescribeClustersError de_describe_clusters_http_error(std::uint16_t status, const http::Headers& headers,
                                                      std::string_view body);

}  // namespace quillon::sdk::quillonv2
