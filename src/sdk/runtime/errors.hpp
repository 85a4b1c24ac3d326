/*
 * Carries a failure from where it arises to the caller. OrchestratorError wraps a connector or
 * interceptor error, a timeout, a response failure or the operation's own error under a kind. At
 * the end into_sdk_error consumes it and picks an SdkError variant from that kind, the phase
 * reached and whether a response exists. Factories pair kinds with payloads, and later code relies
 * on that pairing. Causes stay reachable through source(), so code that prints an error can walk
 * the chain.
 */
#pragma once
// The results of an operation: `SdkError` for the caller, `OrchestratorError`
// inside the orchestrator, `ConnectorError` from the transports, and the two
// errors of the interceptor area.

#include "sdk/runtime/connection.hpp"
#include "sdk/runtime/message.hpp"
#include "sdk/types/error.hpp"
#include "sdk/types/fault.hpp"
#include "sdk/types/retry_config.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillon::sdk {

// Where an operation stands; the conversion to the caller's error reads it.
enum class Phase : std::uint8_t {
  // This phase and Serialization count as construction in into_sdk_error. The order of the
  // enumerators is also that of the name table behind debug_fmt.
  BeforeSerialization,
  Serialization,
  // This phase and Transmit count as transmission, where into_sdk_error accepts a failure with or
  // without a response.
  BeforeTransmit,
  Transmit,
  // From here on, into_sdk_error requires a response for interceptor and other failures, and stops
  // the program if there is none.
  BeforeDeserialization,
  Deserialization,
  AfterDeserialization,
};
void debug_fmt(Formatter& f, Phase phase);

// Keeps "never connected" apart from "not known". metadata() is null for both, so a caller that
// cares about the difference must ask is_unknown().
class ConnectionStatus {
 public:
  static ConnectionStatus connected(ConnectionMetadata metadata) { return ConnectionStatus(std::move(metadata)); }
  static ConnectionStatus never_connected() { return ConnectionStatus(Never{}); }
  static ConnectionStatus unknown() { return ConnectionStatus(Unknown{}); }
  bool is_connected() const noexcept { return std::holds_alternative<ConnectionMetadata>(value_); }
  bool is_unknown() const noexcept { return std::holds_alternative<Unknown>(value_); }
  const ConnectionMetadata* metadata() const noexcept { return std::get_if<ConnectionMetadata>(&value_); }
  void debug(Formatter& f) const;

 private:
  struct Never {};
  struct Unknown {};
  // One per alternative (as in `SdkError` and `http::Frame`): a template for any
  // type made every type look convertible, and asking that of an
  // `std::expected` of this type made clang ask it of the expected again.
  explicit ConnectionStatus(ConnectionMetadata v) : value_(std::move(v)) {}
  explicit ConnectionStatus(Never v) : value_(v) {}
  explicit ConnectionStatus(Unknown v) : value_(v) {}
  std::variant<ConnectionMetadata, Never, Unknown> value_;
};

class ConnectorError final : public Error {
 public:
  // The values index the text tables in display and debug, so the order must match there.
  enum class Kind { Timeout, User, Io, Other };

  static ConnectorError timeout(BoxError source) {
    return ConnectorError(Kind::Timeout, std::nullopt, std::move(source));
  }
  static ConnectorError user(BoxError source) { return ConnectorError(Kind::User, std::nullopt, std::move(source)); }
  static ConnectorError io(BoxError source) { return ConnectorError(Kind::Io, std::nullopt, std::move(source)); }
  static ConnectorError other(BoxError source, std::optional<retry::ErrorKind> kind) {
    return ConnectorError(Kind::Other, kind, std::move(source));
  }
  // Consumes the error and returns it with the status set, so it can be chained onto a factory
  // call. Without it the status stays unknown.
  ConnectorError with_connection(ConnectionStatus status) && {
    connection_ = std::move(status);
    return std::move(*this);
  }

  Kind kind() const noexcept { return kind_; }
  bool is_timeout() const noexcept { return kind_ == Kind::Timeout; }
  bool is_io() const noexcept { return kind_ == Kind::Io; }
  bool is_user() const noexcept { return kind_ == Kind::User; }
  // Not replaceable by a test of as_other, which is empty for the other kinds but also for an
  // Other that was made without a retry kind.
  bool is_other() const noexcept { return kind_ == Kind::Other; }
  // The retry kind of an `Other` error.
  std::optional<retry::ErrorKind> as_other() const noexcept { return other_kind_; }
  const ConnectionStatus& connection() const noexcept { return connection_; }
  const BoxError& source_box() const noexcept { return source_; }
  BoxError into_source() && { return std::move(source_); }

  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  // Private, so that the factories fix the pairing of kind and retry kind: other() passes one
  // along, and the rest pass nullopt.
  ConnectorError(Kind kind, std::optional<retry::ErrorKind> other, BoxError source)
      : kind_(kind), other_kind_(other), source_(std::move(source)), connection_(ConnectionStatus::unknown()) {}
  Kind kind_;
  std::optional<retry::ErrorKind> other_kind_;
  BoxError source_;
  ConnectionStatus connection_;
};

class InterceptorError final : public Error {
 public:
  // The numeric values matter twice: they index two tables in the source file, and display
  // compares them with InvalidRequestAccess. A new hook kind must therefore go before that
  // enumerator, with table entries at the same position.
  enum class Kind {
    ReadBeforeExecution,
    ModifyBeforeSerialization,
    ReadBeforeSerialization,
    ReadAfterSerialization,
    ModifyBeforeRetryLoop,
    ReadBeforeAttempt,
    ModifyBeforeSigning,
    ReadBeforeSigning,
    ReadAfterSigning,
    ModifyBeforeTransmit,
    ReadBeforeTransmit,
    ReadAfterTransmit,
    ModifyBeforeDeserialization,
    ReadBeforeDeserialization,
    ReadAfterDeserialization,
    ModifyBeforeAttemptCompletion,
    ReadAfterAttempt,
    ModifyBeforeCompletion,
    ReadAfterExecution,
    // From here on the kinds concern access to an item at the wrong time, and display leaves out
    // the interceptor's name even when one is stored.
    InvalidRequestAccess,
    InvalidResponseAccess,
    InvalidInputAccess,
    InvalidOutputAccess,
  };

  InterceptorError(Kind kind, std::optional<std::string> interceptor_name, BoxError source)
      : kind_(kind), interceptor_name_(std::move(interceptor_name)), source_(std::move(source)) {}

  Kind kind() const noexcept { return kind_; }
  const std::optional<std::string>& interceptor_name() const noexcept { return interceptor_name_; }

  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  std::optional<std::string> interceptor_name_;
  BoxError source_;
};

// Puts a message in front of a cause. display prints the message alone, so the cause must be
// fetched through source().
class ContextAttachedError final : public Error {
 public:
  ContextAttachedError(std::string_view context, BoxError source) : context_(context), source_(std::move(source)) {}
  void display(Formatter& f) const override { f.write(context_); }
  void debug(Formatter& f) const override {
    f.debug_struct("ContextAttachedError").field("context", context_).field("source", source_).finish();
  }
  const Error* source() const override { return source_.get(); }

 private:
  std::string context_;
  BoxError source_;
};

// The caller's error: E is the operation's modeled error, R the raw
// response.
template <class E, class R = http::Response>
class SdkError final : public Error {
 public:
  // Must keep the order of the alternatives in value_, because variant() casts the index: a held
  // Dispatch has index 2, which is DispatchFailure. The text table in display follows the same
  // order.
  enum class Variant { ConstructionFailure, TimeoutError, DispatchFailure, ResponseError, ServiceError };

  static SdkError construction_failure(BoxError source) { return SdkError(Construction{std::move(source)}); }
  static SdkError timeout_error(BoxError source) { return SdkError(Timeout{std::move(source)}); }
  static SdkError dispatch_failure(ConnectorError source) { return SdkError(Dispatch{std::move(source)}); }
  static SdkError response_error(BoxError source, R raw) {
    // The response goes into a shared_ptr so that map_service_error can pass it to another
    // SdkError type without moving the response itself.
    return SdkError(ResponseErr{std::move(source), std::make_shared<R>(std::move(raw))});
  }
  static SdkError service_error(E source, R raw) {
    return SdkError(Service{std::make_shared<E>(std::move(source)), std::make_shared<R>(std::move(raw))});
  }

  Variant variant() const noexcept { return static_cast<Variant>(value_.index()); }
  const ConnectorError* as_dispatch_failure() const noexcept {
    // The result points into this error, so it must not be used once the error is destroyed or
    // consumed.
    auto* d = std::get_if<Dispatch>(&value_);
    return d ? &d->source : nullptr;
  }
  const E* as_service_error() const noexcept {
    auto* s = std::get_if<Service>(&value_);
    return s ? s->source.get() : nullptr;
  }
  const R* raw_response() const noexcept {
    // Two of the variants hold a response; for the others the result is null.
    if (auto* r = std::get_if<ResponseErr>(&value_)) return r->raw.get();
    if (auto* s = std::get_if<Service>(&value_)) return s->raw.get();
    return nullptr;
  }

  // The one boxed cause; raw responses are dropped.
  BoxError into_source() && {
    return std::visit(
        [](auto& v) -> BoxError {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Dispatch>) {
            // Boxes the whole ConnectorError and not its inner source, so that its kind and
            // connection status are kept.
            return box_error(std::move(v.source));
          } else if constexpr (std::is_same_v<T, Service>) {
            // The operation error already lives behind a shared_ptr, so the pointer is handed over
            // to the box.
            return BoxError(std::move(v.source));
          } else {
            return std::move(v.source);
          }
        },
        value_);
  }

  template <class F>
  auto map_service_error(F&& f) && {
    using E2 = std::decay_t<decltype(f(std::declval<E>()))>;
    using Out = SdkError<E2, R>;
    // f runs for a service error alone. The other variants are rebuilt under the new type with the
    // cause they had, and with the raw response if they hold one: a timeout comes out as a timeout
    // and f is not called.
    switch (variant()) {
      case Variant::ConstructionFailure: return Out::construction_failure(std::get<Construction>(value_).source);
      case Variant::TimeoutError: return Out::timeout_error(std::get<Timeout>(value_).source);
      case Variant::DispatchFailure: return Out::dispatch_failure(std::get<Dispatch>(std::move(value_)).source);
      case Variant::ResponseError: {
        auto& r = std::get<ResponseErr>(value_);
        return Out::from_shared_response(r.source, std::move(r.raw));
      }
      case Variant::ServiceError: {
        auto& s = std::get<Service>(value_);
        // f consumes the old error and its result gets a new allocation, while the pointer to the
        // raw response moves over unchanged.
        return Out::from_shared_service(std::make_shared<E2>(f(std::move(*s.source))), std::move(s.raw));
      }
    }
    internal_fault("unreachable");
  }

  void display(Formatter& f) const override {
    static constexpr std::string_view kTexts[] = {"failed to construct request", "request has timed out",
                                                  "dispatch failure", "response error", "service error"};
    // Names the category only. The detail is in the cause, so a log line made from display alone
    // does not show it.
    f.write(kTexts[value_.index()]);
  }
  void debug(Formatter& f) const override {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          struct Record {
            const T& v;
            void debug(Formatter& g) const {
              auto s = g.debug_struct(T::kName);
              s.field("source", v.source);
              // Only ResponseErr and Service have a raw member. The requires test lets the same
              // code print the other three without it.
              if constexpr (requires { v.raw; }) s.field("raw", *v.raw);
              s.finish();
            }
          };
          // The name is used twice, as the tuple and as the record inside it, so a timeout is a
          // TimeoutError tuple around a TimeoutError record.
          f.debug_tuple(T::kName).field(Record{v}).finish();
        },
        value_);
  }
  const Error* source() const override {
    return std::visit(
        [](const auto& v) -> const Error* {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Dispatch>) {
            // Dispatch holds its ConnectorError by value, so this is the address of a member and
            // is valid as long as this error keeps that value.
            return &v.source;
          } else {
            return v.source.get();
          }
        },
        value_);
  }

  // For `map_service_error` across instantiations.
  static SdkError from_shared_response(BoxError source, std::shared_ptr<R> raw) {
    return SdkError(ResponseErr{std::move(source), std::move(raw)});
  }
  static SdkError from_shared_service(std::shared_ptr<E> source, std::shared_ptr<R> raw) {
    return SdkError(Service{std::move(source), std::move(raw)});
  }

 private:
  struct Construction {
    static constexpr std::string_view kName = "ConstructionFailure";
    BoxError source;
  };
  struct Timeout {
    static constexpr std::string_view kName = "TimeoutError";
    BoxError source;
  };
  struct Dispatch {
    static constexpr std::string_view kName = "DispatchFailure";
    ConnectorError source;
  };
  struct ResponseErr {
    static constexpr std::string_view kName = "ResponseError";
    BoxError source;
    std::shared_ptr<R> raw;
  };
  struct Service {
    static constexpr std::string_view kName = "ServiceError";
    std::shared_ptr<E> source;
    std::shared_ptr<R> raw;
  };
  explicit SdkError(Construction v) : value_(std::move(v)) {}
  explicit SdkError(Timeout v) : value_(std::move(v)) {}
  explicit SdkError(Dispatch v) : value_(std::move(v)) {}
  explicit SdkError(ResponseErr v) : value_(std::move(v)) {}
  explicit SdkError(Service v) : value_(std::move(v)) {}
  std::variant<Construction, Timeout, Dispatch, ResponseErr, Service> value_;
};

// A failure inside the orchestrator, by what failed.
template <class E>
class OrchestratorError final : public Error {
 public:
  enum class Kind { Interceptor, Operation, Timeout, Connector, Response, Other };

  static OrchestratorError interceptor(InterceptorError e) {
    return OrchestratorError(Kind::Interceptor, box_error(std::move(e)));
  }
  static OrchestratorError operation(E err) {
    // Operation is the one kind that fills err_ and leaves source_ null. display, debug and
    // into_sdk_error choose which of the two to read by the kind alone.
    OrchestratorError out(Kind::Operation, nullptr);
    out.err_ = std::make_shared<E>(std::move(err));
    return out;
  }
  static OrchestratorError timeout(BoxError s) { return OrchestratorError(Kind::Timeout, std::move(s)); }
  static OrchestratorError connector(ConnectorError e) {
    // into_sdk_error casts this box back to ConnectorError without a null check, so an error of
    // kind Connector must hold that type.
    return OrchestratorError(Kind::Connector, box_error(std::move(e)));
  }
  static OrchestratorError response(BoxError s) { return OrchestratorError(Kind::Response, std::move(s)); }
  static OrchestratorError other(BoxError s) { return OrchestratorError(Kind::Other, std::move(s)); }

  Kind kind() const noexcept { return kind_; }
  // Null unless the kind is Operation, so it also serves as a test for a modeled error.
  const E* as_operation_error() const noexcept { return err_.get(); }
  const BoxError& source_box() const noexcept { return source_; }

  template <class F>
  auto map_operation_error(F&& f) && {
    using E2 = std::decay_t<decltype(f(std::declval<E>()))>;
    // Must be handled before from_parts, which carries over a source but no operation error.
    if (kind_ == Kind::Operation) return OrchestratorError<E2>::operation(f(std::move(*err_)));
    // Kind is a separate type in each instantiation, hence the cast. The enumerators come from the
    // same template, so the values agree.
    return OrchestratorError<E2>::from_parts(static_cast<typename OrchestratorError<E2>::Kind>(kind_),
                                             std::move(source_));
  }

  template <class R>
  SdkError<E, R> into_sdk_error(Phase phase, std::optional<R> response) && {
    using Out = SdkError<E, R>;
    // The last three phases set neither of these flags and so reach the returns that require a
    // response.
    const bool construction = phase == Phase::BeforeSerialization || phase == Phase::Serialization;
    const bool transmission = phase == Phase::BeforeTransmit || phase == Phase::Transmit;
    // Moves the response out, so a conversion may call it once at most. A missing response breaks
    // the rule for the phase and stops the program.
    auto require = [&]() -> R {
      if (!response) internal_fault("phase has a response");
      return std::move(*response);
    };
    switch (kind_) {
      case Kind::Interceptor:
        if (construction) return Out::construction_failure(std::move(source_));
        if (transmission) {
          // A response that already exists is kept for the caller. Without one, a hook that fails
          // in BeforeTransmit gives a dispatch failure around a ConnectorError of kind Other with
          // no retry kind.
          if (response) return Out::response_error(std::move(source_), std::move(*response));
          return Out::dispatch_failure(ConnectorError::other(std::move(source_), std::nullopt));
        }
        return Out::response_error(std::move(source_), require());
      // Needs a response whatever the phase, because a service error has a raw response to fill.
      case Kind::Operation: return Out::service_error(std::move(*err_), require());
      // Neither the phase nor the response matters for a timeout, and a response that was present
      // is dropped.
      case Kind::Timeout: return Out::timeout_error(std::move(source_));
      // Copies the connector error out of its box, so its kind, retry kind and connection status
      // reach the caller.
      case Kind::Connector: return Out::dispatch_failure(*dynamic_cast<const ConnectorError*>(source_.get()));
      case Kind::Response:
        // There is no fallback by phase here: a Response failure needs a stored response even
        // during construction or transmission.
        if (!response) internal_fault("called `Option::unwrap()` on a `None` value");
        return Out::response_error(std::move(source_), std::move(*response));
      case Kind::Other:
        if (construction) return Out::construction_failure(std::move(source_));
        if (transmission) {
          // A connector error that arrived under Other is passed on as it is. Wrapping it again
          // would hide its own kind, such as Timeout, behind Other. This test comes before the one
          // for a response, so such an error stays a dispatch failure even when a response exists.
          if (auto* ce = dynamic_cast<const ConnectorError*>(source_.get())) return Out::dispatch_failure(*ce);
          if (response) return Out::response_error(std::move(source_), std::move(*response));
          return Out::dispatch_failure(ConnectorError::other(std::move(source_), std::nullopt));
        }
        return Out::response_error(std::move(source_), require());
    }
    internal_fault("unreachable");
  }

  void display(Formatter& f) const override {
    // One of the two pointers is null depending on the kind, so the kind must be tested before
    // either is used.
    if (kind_ == Kind::Operation) {
      err_->display(f);
    } else {
      source_->display(f);
    }
  }
  void debug(Formatter& f) const override {
    static constexpr std::string_view kNames[] = {"Interceptor", "Operation", "Timeout",
                                                  "Connector",   "Response",  "Other"};
    struct KindForm {
      const OrchestratorError& e;
      void debug(Formatter& g) const {
        auto s = g.debug_struct(kNames[static_cast<int>(e.kind_)]);
        if (e.kind_ == Kind::Operation) {
          s.field("err", *e.err_);
        } else {
          s.field("source", e.source_);
        }
        s.finish();
      }
    };
    f.debug_struct("OrchestratorError").field("kind", KindForm{*this}).finish();
  }
  // For Operation the chain ends here. The error itself is available from as_operation_error, and
  // display prints its text.
  const Error* source() const override { return kind_ == Kind::Operation ? nullptr : source_.get(); }

  // Used by map_operation_error across instantiations. The kind must not be Operation, because
  // err_ stays null here.
  static OrchestratorError from_parts(Kind kind, BoxError source) { return OrchestratorError(kind, std::move(source)); }

 private:
  OrchestratorError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  BoxError source_;
  std::shared_ptr<E> err_;
};

}  // namespace quillon::sdk
