#include "sdk/body/sdk_body.hpp"

namespace quillon::sdk {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Clang 16 does not deduce an aggregate's arguments by itself.
template <class... F>
Overload(F...) -> Overload<F...>;

BoxError text_error(std::string_view text) {
  return box_error(TextError(text));
}

}  // namespace

void SdkBody::Inner::debug(Formatter& f) const {
  std::visit(Overload{
                 [&](const Once& once) { f.debug_tuple("Once").field(once.bytes).finish(); },
                 [&](const BoxBody&) { f.write("BoxBody"); },
                 [&](const Taken&) { f.write("Taken"); },
             },
             value_);
}

SdkBody SdkBody::empty() {
  return SdkBody(Inner::once(std::nullopt),
                 std::make_shared<const std::function<Inner()>>([] { return Inner::once(std::nullopt); }), Bytes());
}

SdkBody SdkBody::from(Bytes bytes) {
  auto rebuild = std::make_shared<const std::function<Inner()>>([bytes] { return Inner::once(bytes); });
  return SdkBody(Inner::once(bytes), std::move(rebuild), bytes);
}

SdkBody SdkBody::from_body(std::unique_ptr<http::LegacyBody> body) {
  return SdkBody(Inner::box_body(std::move(body)), nullptr, std::nullopt);
}

SdkBody SdkBody::taken() {
  return SdkBody(Inner::taken(), nullptr, std::nullopt);
}

SdkBody SdkBody::retryable(std::function<SdkBody()> factory) {
  SdkBody initial = factory();
  auto rebuild = std::make_shared<const std::function<Inner()>>(
      [factory = std::move(factory)] { return std::move(factory().inner_); });
  return SdkBody(std::move(initial.inner_), std::move(rebuild), std::move(initial.bytes_copy_));
}

http::Poll<http::DataResult> SdkBody::poll_next(http::Context& cx) {
  return std::visit(Overload{
                        [](Inner::Once& once) -> http::Poll<http::DataResult> {
                          std::optional<Bytes> bytes = std::exchange(once.bytes, std::nullopt);
                          // An empty buffer ends the data at once: no empty chunk.
                          if (!bytes || bytes->empty()) return http::DataResult();
                          return http::DataResult(std::move(*bytes));
                        },
                        [&](Inner::BoxBody& boxed) { return boxed.body->poll_data(cx); },
                        [](Inner::Taken&) -> http::Poll<http::DataResult> {
                          return http::DataResult(std::unexpected(text_error("A `Taken` body should never be polled")));
                        },
                    },
                    inner_.value_);
}

http::Poll<http::TrailersResult> SdkBody::poll_next_trailers(http::Context& cx) {
  return std::visit(
      Overload{
          [](Inner::Once&) -> http::Poll<http::TrailersResult> { return http::TrailersResult(std::nullopt); },
          [&](Inner::BoxBody& boxed) { return boxed.body->poll_trailers(cx); },
          [](Inner::Taken&) -> http::Poll<http::TrailersResult> {
            return http::TrailersResult(
                std::unexpected(text_error("A `Taken` body should never be polled for trailers")));
          },
      },
      inner_.value_);
}

std::optional<SdkBody> SdkBody::try_clone() const {
  if (!rebuild_) return std::nullopt;
  return SdkBody((*rebuild_)(), rebuild_, bytes_copy_);
}

std::optional<std::uint64_t> SdkBody::content_length() const {
  return std::visit(
      Overload{
          [](const Inner::Once& once) -> std::optional<std::uint64_t> { return once.bytes ? once.bytes->size() : 0; },
          [](const Inner::BoxBody& boxed) { return boxed.body->size_hint().exact_size(); },
          [](const Inner::Taken&) -> std::optional<std::uint64_t> { return 0; },
      },
      inner_.value_);
}

std::optional<std::string_view> SdkBody::bytes() const {
  if (!bytes_copy_) return std::nullopt;
  return bytes_copy_->view();
}

SdkBody SdkBody::map_preserve_contents(std::function<SdkBody(SdkBody)> wrap) && {
  std::optional<Bytes> contents = bytes_copy_;
  SdkBody result = SdkBody::taken();
  if (rebuild_) {
    auto input = std::make_shared<const SdkBody>(std::move(*this));
    result = wrap(*input->try_clone());
    result.rebuild_ = std::make_shared<const std::function<Inner()>>(
        [input, wrap = std::move(wrap)] { return std::move(wrap(*input->try_clone()).inner_); });
  } else {
    result = wrap(std::move(*this));
  }
  result.bytes_copy_ = std::move(contents);
  return result;
}

http::Poll<http::FrameResult> SdkBody::poll_frame(http::Context& cx) {
  auto data = poll_next(cx);
  if (http::is_pending(data)) return http::Pending{};
  auto& chunk = std::get<http::DataResult>(data);
  if (chunk) {
    if (!*chunk) return http::FrameResult(std::unexpected(std::move(chunk->error())));
    return http::FrameResult(http::Frame::data(std::move(**chunk)));
  }
  auto trailers = poll_next_trailers(cx);
  if (http::is_pending(trailers)) return http::Pending{};
  auto& result = std::get<http::TrailersResult>(trailers);
  if (!result) return http::FrameResult(std::unexpected(std::move(result.error())));
  if (!*result) return http::FrameResult();
  return http::FrameResult(http::Frame::trailers(http::convert_headers_0x_1x(std::move(**result))));
}

bool SdkBody::is_end_stream() const {
  return std::visit(Overload{
                        [](const Inner::Once& once) { return !once.bytes || once.bytes->empty(); },
                        [](const Inner::BoxBody& boxed) { return boxed.body->is_end_stream(); },
                        [](const Inner::Taken&) { return true; },
                    },
                    inner_.value_);
}

http::SizeHint SdkBody::size_hint() const {
  return std::visit(
      Overload{
          [](const Inner::Once& once) { return http::SizeHint::exact(once.bytes ? once.bytes->size() : 0); },
          [](const Inner::BoxBody& boxed) { return boxed.body->size_hint(); },
          [](const Inner::Taken&) { return http::SizeHint::exact(0); },
      },
      inner_.value_);
}

void SdkBody::debug(Formatter& f) const {
  f.debug_struct("SdkBody").field("inner", inner_).field("retryable", rebuild_ != nullptr).finish();
}

http::Poll<http::DataResult> Http1toHttp04::poll_data(http::Context& cx) {
  auto polled = body_->poll_frame(cx);
  if (http::is_pending(polled)) return http::Pending{};
  auto& frame = std::get<http::FrameResult>(polled);
  if (!frame) return http::DataResult();
  if (!*frame) return http::DataResult(std::unexpected(std::move(frame->error())));
  if ((*frame)->is_data()) return http::DataResult(std::move(**frame).into_data());
  trailers_ = std::move(**frame).into_trailers();
  return http::DataResult();
}

http::Poll<http::TrailersResult> Http1toHttp04::poll_trailers(http::Context&) {
  if (!trailers_) return http::TrailersResult(std::nullopt);
  http::HeaderMap trailers = std::move(*trailers_);
  trailers_.reset();
  return http::TrailersResult(http::convert_headers_1x_0x(std::move(trailers)));
}

}  // namespace quillon::sdk
