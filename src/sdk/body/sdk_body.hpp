#pragma once
// `SdkBody`, the body of every request and response of the client: bytes
// held in memory (delivered once), a wrapped streaming body, or taken (its
// contents moved elsewhere). A body with a rebuild function can produce a
// fresh, unread copy at any time, which is what makes a request replayable
// for retries. The in-memory payload stays readable through `bytes()` after
// the body has been read.

#include "sdk/http/body.hpp"
#include "sdk/types/bytes.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillon::sdk {

class SdkBody final : public http::LegacyBody, public http::Body {
 public:
  // The contents: once-readable bytes, a boxed stream, or taken.
  class Inner {
   public:
    struct Once {
      std::optional<Bytes> bytes;
    };
    struct BoxBody {
      std::unique_ptr<http::LegacyBody> body;
    };
    struct Taken {};

    static Inner once(std::optional<Bytes> bytes) { return Inner(Once{std::move(bytes)}); }
    static Inner box_body(std::unique_ptr<http::LegacyBody> body) { return Inner(BoxBody{std::move(body)}); }
    static Inner taken() { return Inner(Taken{}); }

    void debug(Formatter& f) const;

   private:
    friend class SdkBody;
    // One per alternative, as in `http::Frame`.
    explicit Inner(Once value) : value_(std::move(value)) {}
    explicit Inner(BoxBody value) : value_(std::move(value)) {}
    explicit Inner(Taken value) : value_(value) {}
    std::variant<Once, BoxBody, Taken> value_;
  };
  // Shared, callable from any thread, returns fresh contents.
  using RebuildFn = std::shared_ptr<const std::function<Inner()>>;

  // No bytes; replayable.
  static SdkBody empty();
  static SdkBody from(Bytes bytes);
  static SdkBody from(std::string&& text) { return from(Bytes(std::move(text))); }
  static SdkBody from(std::string_view text) { return from(Bytes::copy_from(text)); }
  // A streaming body; not replayable.
  static SdkBody from_body(std::unique_ptr<http::LegacyBody> body);
  static SdkBody taken();
  // A replayable body whose every copy comes from the factory (its contents
  // only: the factory body's own rebuild function and bytes are dropped).
  static SdkBody retryable(std::function<SdkBody()> factory);

  SdkBody(SdkBody&&) noexcept = default;
  SdkBody& operator=(SdkBody&&) noexcept = default;
  ~SdkBody() override = default;

  http::Poll<http::DataResult> poll_next(http::Context& cx);
  http::Poll<http::TrailersResult> poll_next_trailers(http::Context& cx);
  // A fresh copy from the rebuild function; nothing when there is none.
  std::optional<SdkBody> try_clone() const;
  std::optional<std::uint64_t> content_length() const;
  bool is_retryable() const noexcept { return rebuild_ != nullptr; }
  // The whole in-memory payload, also after it has been read.
  std::optional<std::string_view> bytes() const;
  // Applies the wrapper; a replayable body stays replayable (each copy is
  // wrapped again) and the in-memory payload is kept.
  SdkBody map_preserve_contents(std::function<SdkBody(SdkBody)> wrap) &&;

  // Legacy body interface.
  http::Poll<http::DataResult> poll_data(http::Context& cx) override { return poll_next(cx); }
  http::Poll<http::TrailersResult> poll_trailers(http::Context& cx) override { return poll_next_trailers(cx); }
  // Current body interface.
  http::Poll<http::FrameResult> poll_frame(http::Context& cx) override;
  bool is_end_stream() const override;
  http::SizeHint size_hint() const override;

  void debug(Formatter& f) const;

 private:
  SdkBody(Inner inner, RebuildFn rebuild, std::optional<Bytes> bytes_copy)
      : inner_(std::move(inner)), rebuild_(std::move(rebuild)), bytes_copy_(std::move(bytes_copy)) {}

  Inner inner_;
  RebuildFn rebuild_;
  std::optional<Bytes> bytes_copy_;
};

// The legacy interface over a current-interface body: data frames become
// chunks; a trailers frame ends the data and is kept for one trailers query.
class Http1toHttp04 final : public http::LegacyBody {
 public:
  explicit Http1toHttp04(std::unique_ptr<http::Body> body) : body_(std::move(body)) {}
  http::Poll<http::DataResult> poll_data(http::Context& cx) override;
  http::Poll<http::TrailersResult> poll_trailers(http::Context& cx) override;
  bool is_end_stream() const override { return body_->is_end_stream(); }
  http::SizeHint size_hint() const override { return body_->size_hint(); }

 private:
  std::unique_ptr<http::Body> body_;
  std::optional<http::HeaderMap> trailers_;
};

}  // namespace quillon::sdk
