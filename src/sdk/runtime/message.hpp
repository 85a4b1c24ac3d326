/*
 * Models messages as values that own their parts and are handed on by moving. StatusCode and
 * Method have private constructors, so one is built only from a fixed name or through a check.
 * LibRequest and LibResponse are open records for the library boundary: try_from takes them apart
 * into a Request or Response, and the try_into conversions, callable only on an expiring request,
 * build them again. Whether a request may convert depends on its two extension maps, which
 * add_extension fills together.
 */
#pragma once
// The client's own HTTP request and response: what serializers build,
// interceptors and signers change, transports send, and deserializers read.
// Conversions into the two library generations' request shapes check what
// each generation requires; extension values, which only a transport reads,
// travel in two type-keyed maps, one per generation.

#include "sdk/body/sdk_body.hpp"
#include "sdk/runtime/headers.hpp"
#include "sdk/runtime/uri.hpp"
#include "sdk/types/type_erased.hpp"
#include "sdk/types/type_id.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace quillon::sdk::http {

class StatusCode {
 public:
  static std::expected<StatusCode, HttpError> try_from(std::uint16_t code);
  std::uint16_t as_u16() const noexcept { return code_; }
  // The three tests do not cover every legal code: for 304 or 700 all of them are false.
  bool is_success() const noexcept { return code_ >= 200 && code_ <= 299; }
  bool is_server_error() const noexcept { return code_ >= 500 && code_ <= 599; }
  bool is_client_error() const noexcept { return code_ >= 400 && code_ <= 499; }
  friend bool operator==(const StatusCode&, const StatusCode&) = default;
  void debug(Formatter& f) const { f.debug_tuple("StatusCode").field(code_).finish(); }

 private:
  explicit StatusCode(std::uint16_t code) : code_(code) {}
  std::uint16_t code_ = 200;
};

// One value per type; values are shared handles or small copyable records.
class ExtensionMap {
 public:
  template <std::copy_constructible T>
  void insert(T value) {
    // A second value of the same type replaces the first and the size stays the same, so size
    // counts distinct types.
    map_.insert_or_assign(type_id_of<T>(), TypeErasedBox::make_with_clone<T>(std::move(value)));
  }
  template <class T>
  const T* get() const {
    // The lookup needs the exact type used at insertion; a value stored as a derived type is not
    // found under its base. The pointer refers into the map and is good only until that entry is
    // replaced or the map goes.
    auto it = map_.find(type_id_of<T>());
    return it == map_.end() ? nullptr : it->second.template downcast_ref<T>();
  }
  std::size_t size() const noexcept { return map_.size(); }
  // The values are type-erased, so only their number is shown, as in "Extensions { 2 entries }".
  void debug(Formatter& f) const { f.write_fmt("Extensions {{ {} entries }}", map_.size()); }

 private:
  std::unordered_map<TypeId, TypeErasedBox, TypeIdHash> map_;
};

class Extensions {
 public:
  Extensions() = default;
  static Extensions from_h0(ExtensionMap map) {
    Extensions e;
    e.extensions_02x_ = std::move(map);
    return e;
  }
  static Extensions from_h1(ExtensionMap map) {
    Extensions e;
    e.extensions_1x_ = std::move(map);
    return e;
  }

  std::expected<ExtensionMap, HttpError> try_into_h0() &&;
  std::expected<ExtensionMap, HttpError> try_into_h1() &&;

  // Into both maps, so that both conversions keep working.
  template <std::copy_constructible T>
  void insert(T value) {
    // from_h0 and from_h1 fill just one map, so the other may have to be created here.
    if (!extensions_1x_) extensions_1x_.emplace();
    // Copies first and moves second: the other order would hand this map a moved-from value.
    extensions_1x_->insert(value);
    if (!extensions_02x_) extensions_02x_.emplace();
    extensions_02x_->insert(std::move(value));
  }
  template <class T>
  const T* get() const {
    // The 1x map wins when both hold the type; the 02x map is the fallback, needed for values that
    // came in through from_h0.
    if (extensions_1x_) {
      if (const T* v = extensions_1x_->get<T>()) return v;
    }
    return extensions_02x_ ? extensions_02x_->get<T>() : nullptr;
  }
  // An absent map counts as 0, just like an empty one, so a new Extensions compares 0 with 0 and
  // converts either way.
  std::size_t size_02x() const noexcept { return extensions_02x_ ? extensions_02x_->size() : 0; }
  std::size_t size_1x() const noexcept { return extensions_1x_ ? extensions_1x_->size() : 0; }
  void debug(Formatter& f) const;

 private:
  std::optional<ExtensionMap> extensions_02x_;
  std::optional<ExtensionMap> extensions_1x_;
};

// The nine standard methods by name, or an extension method's text.
class Method {
 public:
  static Method get() { return Method("GET"); }
  static Method post() { return Method("POST"); }
  static Method put() { return Method("PUT"); }
  static Method head() { return Method("HEAD"); }
  // A token of at least one byte.
  static std::optional<Method> from_text(std::string_view text);
  std::string_view as_str() const noexcept { return text_; }
  // Compares the text byte by byte, so "get" and "GET" are different methods.
  friend bool operator==(const Method&, const Method&) = default;
  void debug(Formatter& f) const { f.write(text_); }

 private:
  explicit Method(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The request shape of each library generation.
template <Generation G>
struct LibRequest {
  Method method = Method::get();
  ParsedUri uri;
  LibHeaderMap<G> headers;
  ExtensionMap extensions;
  SdkBody body = SdkBody::empty();
};

template <Generation G>
struct LibResponse {
  // A plain number here; it becomes a StatusCode only in from_lib, which treats a value outside
  // 100 to 999 as an internal fault.
  std::uint16_t status = 200;
  LibHeaderMap<G> headers;
  ExtensionMap extensions;
  SdkBody body = SdkBody::empty();
};

class Request {
 public:
  // A GET of "/" with an empty body.
  Request() : uri_(Uri::from_h0_uri(ParsedUri{"", "", "/"})) {}
  Request(SdkBody body, Uri uri, Method method = Method::get())
      : body_(std::move(body)), uri_(std::move(uri)), method_(std::move(method)) {}
  // Declaring the moves removes the implicit copies. A duplicate has to come from try_clone, which
  // can say no when the body cannot be replayed.
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  static std::expected<Request, HttpError> try_from(LibRequest<Generation::Legacy> request);
  std::expected<LibRequest<Generation::Legacy>, HttpError> try_into_h0() &&;
  std::expected<LibRequest<Generation::Current>, HttpError> try_into_h1() &&;
  // A copy without extensions; nothing when the body cannot be replayed.
  std::optional<Request> try_clone() const;

  template <std::copy_constructible T>
  void add_extension(T value) {
    extensions_.insert(std::move(value));
  }

  const SdkBody& body() const noexcept { return body_; }
  SdkBody& body_mut() noexcept { return body_; }
  // Leaves the taken marker in place of the body, so the URI, headers and extensions stay usable
  // while the body is owned elsewhere.
  SdkBody take_body() { return std::exchange(body_, SdkBody::taken()); }
  const Uri& uri() const noexcept { return uri_; }
  // The mutable accessors give out references into the request; they must not be kept after it is
  // moved or destroyed.
  Uri& uri_mut() noexcept { return uri_; }
  const Method& method() const noexcept { return method_; }
  const Headers& headers() const noexcept { return headers_; }
  Headers& headers_mut() noexcept { return headers_; }
  const Extensions& extensions() const noexcept { return extensions_; }

  void debug(Formatter& f) const;

 private:
  SdkBody body_ = SdkBody::empty();
  Uri uri_;
  Method method_ = Method::get();
  Extensions extensions_;
  Headers headers_;
};

class Response {
 public:
  Response(StatusCode status, SdkBody body) : status_(status), body_(std::move(body)) {}
  // Move-only like Request, but with no clone method, so a response has one owner at a time.
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;

  // The argument's generation picks the overload, and with it the extension map that gets filled;
  // the other map stays absent.
  static std::expected<Response, HttpError> try_from(LibResponse<Generation::Legacy> response);
  static std::expected<Response, HttpError> try_from(LibResponse<Generation::Current> response);

  StatusCode status() const noexcept { return status_; }
  const Headers& headers() const noexcept { return headers_; }
  Headers& headers_mut() noexcept { return headers_; }
  const SdkBody& body() const noexcept { return body_; }
  SdkBody& body_mut() noexcept { return body_; }
  SdkBody take_body() { return std::exchange(body_, SdkBody::taken()); }
  const Extensions& extensions() const noexcept { return extensions_; }

  void debug(Formatter& f) const;

 private:
  // Defined in message.cpp, where the two try_from overloads are its users, so the template body
  // need not be in this header.
  template <Generation G>
  static std::expected<Response, HttpError> from_lib(LibResponse<G> response);
  StatusCode status_;
  Headers headers_;
  SdkBody body_;
  Extensions extensions_;
};

}  // namespace quillon::sdk::http
