/*
 * Holds a call's state in optionals that are filled and emptied as the call goes on, and lends it
 * out through accessors that return a null pointer for an absent item. Input, Output and Error
 * wrap type-erased boxes, so the context needs no knowledge of the operation's types; code that
 * knows the type gets it back with a downcast. ContextRef and ContextMut borrow the context and
 * turn a null pointer into a program stop, so hooks receive references. Neither view may outlive
 * its context.
 */
#pragma once
// The state of one operation call while the orchestrator carries it: the
// type-erased input, the request and its checkpoint for retries, the
// response, the output or error, and the phase reached. Hooks get views of
// it that show what exists at their point of the call.

#include "sdk/runtime/errors.hpp"
#include "sdk/runtime/message.hpp"
#include "sdk/types/type_erased.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace quillon::sdk::interceptors {

class Input {
 public:
  explicit Input(TypeErasedBox box) : box_(std::move(box)) {}
  template <class T>
  static Input erase(T value) {
    return Input(TypeErasedBox::make<T>(std::move(value)));
  }
  template <class T>
  const T* downcast_ref() const noexcept {
    return box_.downcast_ref<T>();
  }
  TypeErasedBox into_box() && { return std::move(box_); }
  void debug(Formatter& f) const { f.debug_tuple("Input").field(box_).finish(); }

 private:
  TypeErasedBox box_;
};

class Output {
 public:
  explicit Output(TypeErasedBox box) : box_(std::move(box)) {}
  template <class T>
  static Output erase(T value) {
    return Output(TypeErasedBox::make<T>(std::move(value)));
  }
  // The value when the box holds a `T`, else the unchanged output.
  template <class T>
  std::expected<T, Output> downcast() && {
    // On success the first star below opens the expected and the second the box, so T is moved out
    // by value. On a type mismatch the box comes back and is wrapped again, so the caller can try
    // another type.
    auto r = std::move(box_).downcast<T>();
    if (!r) return std::unexpected(Output(std::move(r.error())));
    return std::move(**r);
  }
  template <class T>
  const T* downcast_ref() const noexcept {
    return box_.downcast_ref<T>();
  }
  void debug(Formatter& f) const { f.debug_tuple("Output").field(box_).finish(); }

 private:
  TypeErasedBox box_;
};

// The operation's modeled error, type-erased.
class Error final : public sdk::Error {
 public:
  explicit Error(TypeErasedError error) : error_(std::move(error)) {}
  template <class E>
  static Error erase(E error) {
    return Error(TypeErasedError::make<E>(std::move(error)));
  }
  template <class E>
  const E* downcast_ref() const noexcept {
    return error_.downcast_ref<E>();
  }
  template <class E>
  std::expected<std::unique_ptr<E>, Error> downcast() && {
    // Unlike Output's downcast, the value stays in its unique_ptr. A mismatch hands the same error
    // back for another try.
    auto r = std::move(error_).downcast<E>();
    if (!r) return std::unexpected(Error(std::move(r.error())));
    return std::move(*r);
  }
  void display(Formatter& f) const override { error_.display(f); }
  void debug(Formatter& f) const override { f.debug_tuple("Error").field(error_).finish(); }
  // Skips the wrapper: the next cause is that of the erased error, because display already prints
  // the erased error itself.
  const sdk::Error* source() const override { return error_.source(); }

 private:
  TypeErasedError error_;
};

using OrchestratorErr = OrchestratorError<Error>;
using OutputOrError = std::expected<Output, OrchestratorErr>;

// CannotRewind means there is no checkpoint to restore from, NothingToUndo is the answer to the
// first rewind call, and Rewound means the request was restored and the response and result were
// cleared.
enum class RewindOutcome { CannotRewind, NothingToUndo, Rewound };

// The phase changes through the enter methods and rewind, not through the setters, so the code
// that drives the call must keep phase and contents in step. finalize depends on this, since some
// phases require a response to be present when an error is converted.
class InterceptorContext {
 public:
  explicit InterceptorContext(Input input) : input_(std::move(input)) {}
  // Declaring the move constructor removes the copy operations and move assignment, so a context
  // can be moved into a new object but not assigned over an old one.
  InterceptorContext(InterceptorContext&&) noexcept = default;

  const Input* input() const noexcept { return opt(input_); }
  Input* input_mut() noexcept { return opt(input_); }
  // exchange leaves the optional empty. A plain move would leave it engaged with a moved-from
  // value, and input() would still return a pointer to it.
  std::optional<Input> take_input() { return std::exchange(input_, std::nullopt); }
  void set_input(Input input) { input_ = std::move(input); }

  const http::Request* request() const noexcept { return opt(request_); }
  http::Request* request_mut() noexcept { return opt(request_); }
  std::optional<http::Request> take_request() { return std::exchange(request_, std::nullopt); }
  void set_request(http::Request request) { request_ = std::move(request); }

  const http::Response* response() const noexcept { return opt(response_); }
  http::Response* response_mut() noexcept { return opt(response_); }
  void set_response(http::Response response) { response_ = std::move(response); }

  const OutputOrError* output_or_error() const noexcept { return opt(output_or_error_); }
  OutputOrError* output_or_error_mut() noexcept { return opt(output_or_error_); }
  void set_output_or_error(OutputOrError value) { output_or_error_ = std::move(value); }

  // False both before a result exists and after a success, so it does not tell whether the call is
  // done.
  bool is_failed() const noexcept { return output_or_error_ && !output_or_error_->has_value(); }
  Phase phase() const noexcept { return phase_; }
  const http::Request* request_checkpoint() const noexcept { return opt(request_checkpoint_); }

  void enter_serialization_phase();
  void enter_before_transmit_phase();
  void enter_transmit_phase();
  void enter_before_deserialization_phase();
  void enter_deserialization_phase();
  void enter_after_deserialization_phase();

  void save_checkpoint();
  RewindOutcome rewind();
  void fail(OrchestratorErr error);
  // The output, or the caller's error made from the last failure.
  std::expected<Output, SdkError<Error>> finalize() &&;

 private:
  template <class T>
  static T* opt(std::optional<T>& v) noexcept {
    // Points into the optional itself, so the pointer dangles once the item is taken or reset, for
    // example when rewind clears the response.
    return v ? &*v : nullptr;
  }
  template <class T>
  static const T* opt(const std::optional<T>& v) noexcept {
    return v ? &*v : nullptr;
  }
  void enter(Phase phase, std::string_view message);

  std::optional<Input> input_;
  std::optional<OutputOrError> output_or_error_;
  std::optional<http::Request> request_;
  std::optional<http::Response> response_;
  Phase phase_ = Phase::BeforeSerialization;
  // Set by the first rewind and not cleared afterwards, which is how later rewinds are told from
  // the first.
  bool dirty_ = false;
  // Empty when nothing was saved or the request could not be cloned.
  std::optional<http::Request> request_checkpoint_;
};

// Stops the program: a hook asked for an item its phase always holds.
[[noreturn]] void missing_item(std::string_view accessor);

// A hook's read-only view.
class ContextRef {
 public:
  explicit ContextRef(const InterceptorContext& ctx) : ctx_(&ctx) {}
  const Input& input() const { return need(ctx_->input(), "input"); }
  const http::Request& request() const { return need(ctx_->request(), "request"); }
  const http::Response& response() const { return need(ctx_->response(), "response"); }
  // The stop is for a result that does not exist yet. A stored failure is returned like a success,
  // so the caller must test has_value().
  const OutputOrError& output_or_error() const { return need(ctx_->output_or_error(), "output_or_error"); }
  // For the completion hooks, where anything may be missing.
  const InterceptorContext& inner() const noexcept { return *ctx_; }

 private:
  template <class T>
  static const T& need(const T* v, std::string_view name) {
    if (v == nullptr) missing_item(name);
    return *v;
  }
  const InterceptorContext* ctx_;
};

// A hook's writable view.
class ContextMut {
 public:
  explicit ContextMut(InterceptorContext& ctx) : ctx_(&ctx) {}
  const Input& input() const { return need(ctx_->input(), "input"); }
  Input& input_mut() { return need(ctx_->input_mut(), "input_mut"); }
  const http::Request& request() const { return need(ctx_->request(), "request"); }
  http::Request& request_mut() { return need(ctx_->request_mut(), "request_mut"); }
  const http::Response& response() const { return need(ctx_->response(), "response"); }
  http::Response& response_mut() { return need(ctx_->response_mut(), "response_mut"); }
  // Reaches what this view has no accessor for, such as the output or error. The context's own
  // accessors can return null, so here the caller does the checking.
  InterceptorContext& inner_mut() noexcept { return *ctx_; }
  const InterceptorContext& inner() const noexcept { return *ctx_; }

 private:
  template <class T>
  static T& need(T* v, std::string_view name) {
    // The name ends up in the fault message, so a stop on "request_mut" shows which accessor the
    // hook called.
    if (v == nullptr) missing_item(name);
    return *v;
  }
  InterceptorContext* ctx_;
};

}  // namespace quillon::sdk::interceptors
