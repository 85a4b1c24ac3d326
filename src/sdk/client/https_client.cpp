/*
 * Hands out HTTPS connectors from a per-client cache and turns transport failures into the
 * connector errors that callers see. A client looks up its pair of time-outs under a lock and, on
 * a miss, builds a core (TLS configuration, connection pool, sleep, time source) that a small
 * connector object passes to `detail::call`. Failures come back through `downcast_error`, which
 * picks the transport error to judge and leaves the verdict to `classify_transport`. Legacy
 * clients share one TLS configuration for the process, while a current client builds one for each
 * connector it caches.
 */
#include "sdk/client/https_client.hpp"

#include "log/log.hpp"
#include "sdk/client/transport.hpp"
#include "sdk/types/error.hpp"
#include "tls/client.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace quillon::sdk::client {

namespace {

constexpr std::string_view kHttpsClientTarget = "forgel_http_client::client";
constexpr std::string_view kLegacyTarget = "forgel_http_client::legacy_https";
constexpr std::string_view kLibraryName = "quillon-transport";

// Rules 4.1 to 4.7: a connection-layer (or, for the legacy client, any)
// transport error.
ConnectorError classify_transport(const TransportError& t, BoxError whole, std::string_view target) {
  using K = TransportError::Kind;
  if (find_in_chain<HttpTimeoutError>(&t) != nullptr) return ConnectorError::timeout(std::move(whole));
  // The order of these tests decides the result. A cancelled or closed channel is an I/O error
  // whatever it wraps, and a user error stays one even if an `IoError` sits deeper in its chain.
  if (t.kind() == K::Canceled || t.kind() == K::ChannelClosed) return ConnectorError::io(std::move(whole));
  if (t.kind() == K::User) return ConnectorError::user(std::move(whole));
  if (find_in_chain<IoError>(&t) != nullptr) return ConnectorError::io(std::move(whole));
  if (t.kind() == K::IncompleteMessage)
    return ConnectorError::other(std::move(whole), retry::ErrorKind::TransientError);
  // A GOAWAY or a refused stream (reset code 7) counts as an I/O failure. A reset with another
  // code, such as 1, goes on to the warning below and ends as `other` with no retry kind.
  if (const auto* h2 = find_in_chain<Http2Error>(&t); h2 != nullptr && (h2->is_goaway() || h2->is_refused_stream())) {
    return ConnectorError::io(std::move(whole));
  }
  log::warn(target, "err={} the transport's error was not recognised; if it should be retried, please report it",
            DisplayErrorContext(*whole).to_string());
  return ConnectorError::other(std::move(whole), std::nullopt);
}

}  // namespace

// `kind_` is a view and is not copied, so it must refer to text that outlives the error. The
// transport passes literals: "HTTP connect" gives "HTTP connect timeout occurred after " and then
// the duration.
void HttpTimeoutError::display(Formatter& f) const {
  f.write(kind_);
  f.write(" timeout occurred after ");
  duration_.debug(f);
}

void HttpTimeoutError::debug(Formatter& f) const {
  f.debug_struct("HttpTimeoutError").field("kind", kind_).field("duration", duration_).finish();
}

void IoError::display(Formatter& f) const {
  f.write(what_);
}
void IoError::debug(Formatter& f) const {
  f.debug_struct("IoError").field("code", code_.value()).field("message", what_).finish();
}

void Http2Error::display(Formatter& f) const {
  f.write_fmt("{} with error code {}", goaway_ ? "connection went away (GOAWAY)" : "stream reset", code_);
}
void Http2Error::debug(Formatter& f) const {
  f.debug_struct("Http2Error").field("goaway", goaway_).field("code", code_).finish();
}

void TransportError::display(Formatter& f) const {
  // Indexed by the value of `Kind`, as is `kNames` in `debug`. A kind added or moved in the enum
  // needs the same change in both tables, or errors print another kind's text or read past the
  // end.
  static constexpr std::string_view kTexts[] = {"error trying to connect",
                                                "operation was canceled",
                                                "channel closed",
                                                "user error",
                                                "connection error",
                                                "connection closed before message completed",
                                                "http2 error",
                                                "parse error",
                                                "transport error"};
  f.write(kTexts[static_cast<int>(kind_)]);
  // The detail of an incomplete message is left out of the text; for the other kinds it follows a
  // colon, as in "parse error: header fields too large".
  if (!detail_.empty() && kind_ != Kind::IncompleteMessage) {
    f.write(": ");
    f.write(detail_);
  }
}

void TransportError::debug(Formatter& f) const {
  static constexpr std::string_view kNames[] = {"Connect",           "Canceled", "ChannelClosed", "User", "Io",
                                                "IncompleteMessage", "Http2",    "Parse",         "Other"};
  struct Bare {
    std::string_view n;
    void debug(Formatter& g) const { g.write(n); }
  };
  auto s = f.debug_struct("TransportError");
  s.field("kind", Bare{kNames[static_cast<int>(kind_)]});
  if (source_) s.field("source", source_);
  s.finish();
}

// Chooses the error that decides the class, while `error` as a whole becomes the source of the
// result. A time-out anywhere in the chain wins first, so a connect time-out wrapped in a
// `Connect` error is still a time-out for both flavours.
ConnectorError downcast_error(BoxError error, Flavour flavour) {
  if (find_in_chain<TimedOutError>(error.get()) != nullptr) return ConnectorError::timeout(std::move(error));
  if (const auto* c = dynamic_cast<const ConnectorError*>(error.get())) return *c;
  if (flavour == Flavour::Legacy) {
    // Only the outermost error is looked at here, and its kind may be `Connect`. A failed name
    // lookup, `Connect` around an `IoError`, therefore becomes an I/O error for the legacy client.
    if (const auto* t = dynamic_cast<const TransportError*>(error.get()))
      return classify_transport(*t, std::move(error), kLegacyTarget);
    return ConnectorError::other(std::move(error), std::nullopt);
  }
  // Walks the chain to the first connection-layer error and skips `Connect` wrappers. The same
  // failed name lookup holds no such error, so for the current client it ends as `other` below.
  for (const Error* e = error.get(); e != nullptr; e = e->source()) {
    const auto* t = dynamic_cast<const TransportError*>(e);
    if (t != nullptr && t->is_connection_layer()) return classify_transport(*t, std::move(error), kHttpsClientTarget);
  }
  return ConnectorError::other(std::move(error), std::nullopt);
}

namespace {

// Two settings share a connector, and with it a connection pool, only if both time-outs are equal;
// an absent time-out equals only another absent one. The defaulted comparison gives the order that
// `std::map` needs.
struct CacheKey {
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  friend auto operator<=>(const CacheKey&, const CacheKey&) = default;
};

class Connector final : public HttpConnector {
 public:
  explicit Connector(std::shared_ptr<const detail::ConnectorCore> core) : core_(std::move(core)) {}
  void debug(Formatter& f) const override {
    struct Adapter {
      void debug(Formatter& g) const {
        g.debug_struct("Adapter").field("client", std::string_view("** transport client **")).finish();
      }
    };
    f.debug_struct(core_->flavour == Flavour::Current ? "Connector" : "LegacyHttpsConnector")
        .field("adapter", Adapter{})
        .finish();
  }
  HttpConnectorFuture call(http::Request request) const override { return detail::call(core_, std::move(request)); }

 private:
  std::shared_ptr<const detail::ConnectorCore> core_;
};

// The TLS configuration every legacy connector of the process shares.
std::shared_ptr<const detail::TlsConfig> legacy_tls() {
  // Initialised by the first caller, with other threads waiting for it. Later legacy connectors
  // take the same pointer, so the trusted roots are parsed into a store once for all of them.
  static const std::shared_ptr<const detail::TlsConfig> shared =
      detail::build_tls_config(TlsContext{}, Flavour::Legacy);
  return shared;
}

class HttpsClient final : public HttpClient {
 public:
  HttpsClient(Flavour flavour, TlsContext tls) : flavour_(flavour), tls_(tls) {}

  void debug(Formatter& f) const override {
    std::shared_lock lock(mutex_);
    f.debug_struct(flavour_ == Flavour::Current ? "HttpsClient" : "LegacyHttpsClient")
        .field("connector_cache", cache_.size())
        .field("client_builder", std::string_view("default"))
        .finish();
  }

  SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                     const RuntimeComponents* components) const override {
    const CacheKey key{settings.connect_timeout, settings.read_timeout};
    {
      // Hits need only the shared lock, so threads that ask for known settings do not hold each
      // other up.
      std::shared_lock lock(mutex_);
      if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    std::unique_lock lock(mutex_);
    // Looks again because another thread may have added the key between the two locks. Without the
    // second look a connector and its pool would be built for nothing. Components are not part of
    // the key: a cached connector keeps the sleep and time source of the call that built it.
    if (auto it = cache_.find(key); it == cache_.end()) cache_.emplace(key, build(settings, components));
    return cache_.at(key);
  }

  VoidResult validate_base_client_config(const RuntimeComponentsBuilder&, const ConfigBag&) const override {
    // Makes the TLS configuration now, so a setting the library rejects shows up at validation and
    // not at the first request. The current flavour builds a whole connector with empty settings
    // and drops it; nothing enters the cache.
    if (flavour_ == Flavour::Legacy) {
      (void)legacy_tls();
    } else {
      (void)build({}, nullptr);
    }
    return {};
  }

  std::optional<ConnectorMetadata> connector_metadata() const override {
    return ConnectorMetadata{kLibraryName, CowStr(flavour_ == Flavour::Current ? "1.x" : "0.x")};
  }

 private:
  SharedHttpConnector build(const HttpConnectorSettings& settings, const RuntimeComponents* components) const {
    std::optional<SharedTimeSource> time_source = components != nullptr ? components->time_source() : std::nullopt;
    const std::optional<SystemTime> start = time_source ? std::optional(time_source->now()) : std::nullopt;
    // The new pool belongs to this connector alone, so connections are not shared between
    // different time-out pairs or between clients.
    auto core = std::make_shared<detail::ConnectorCore>(detail::ConnectorCore{
        flavour_, flavour_ == Flavour::Current ? detail::build_tls_config(tls_, flavour_) : legacy_tls(),
        detail::new_pool(), settings.connect_timeout, settings.read_timeout,
        (components != nullptr ? components->sleep_impl() : std::nullopt).value_or(*default_async_sleep()),
        time_source.value_or(SharedTimeSource::default_source())});
    if (start) {
      const SystemTime end = time_source->now();
      // A system clock can be set back during the build. The negative difference would turn into a
      // huge number in the unsigned cast, so the log line is skipped instead.
      if (end >= *start) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - *start).count();
        const Duration took = Duration::from_nanos(static_cast<std::uint64_t>(ns));
        if (flavour_ == Flavour::Current) {
          log::debug(kHttpsClientTarget, "new connector created in {}", debug_string(took));
        } else {
          log::debug(kLegacyTarget, "new TCP connector created in {}", debug_string(took));
        }
      }
    }
    return SharedHttpConnector(std::make_shared<const Connector>(std::move(core)));
  }

  Flavour flavour_;
  TlsContext tls_;
  mutable std::shared_mutex mutex_;
  mutable std::map<CacheKey, SharedHttpConnector> cache_;
};

}  // namespace

namespace {

// One library context with our crypto provider for the whole process. It is
// never freed: connectors and the threads that used it may outlive any owner
// we could give it, and freeing it at exit would race the TLS library's own
// clean-up. When it cannot be made, TLS has nothing to run on: the clients
// refuse their "https" connects with the reason.
TlsContext crypto_tls_context() {
  static const TlsContext context = [] {
    TlsContext made;
    auto lib_ctx = tls::make_lib_ctx();
    if (!lib_ctx) {
      // Worded to end a sentence: `build_tls_config` puts "TLS cannot run without our crypto
      // library's context: " in front of it, and that text becomes the connect error.
      made.unavailable = "it could not be set up (" + lib_ctx.error().message + ")";
      log::error(kHttpsClientTarget, "the crypto library context {}; TLS connections will be refused",
                 made.unavailable);
      return made;
    }
    // The heap-allocated owner keeps one reference for good, which is what lets `TlsContext` carry
    // a plain pointer.
    static const auto* const owner = new std::shared_ptr<ossl_lib_ctx_st>(std::move(*lib_ctx));
    made.lib_ctx = owner->get();
    return made;
  }();
  return context;
}

}  // namespace

// Replaces the whole TLS choice, including a context set earlier through `lib_ctx`; to combine the
// two, call `lib_ctx` last.
Builder Builder::tls_provider(TlsBackend) && {
  tls_ = crypto_tls_context();
  return std::move(*this);
}

Builder Builder::lib_ctx(ossl_lib_ctx_st* ctx) && {
  if (!tls_) tls_ = TlsContext{};
  tls_->lib_ctx = ctx;
  // A reason left by a failed process context no longer applies to the caller's own. If `ctx` is
  // null, connects are refused with "none was given".
  tls_->unavailable.clear();
  return std::move(*this);
}

SharedHttpClient Builder::build_https() && {
  return SharedHttpClient(std::make_shared<const HttpsClient>(Flavour::Current, tls_.value_or(crypto_tls_context())));
}

SharedHttpClient default_https_client() {
  return Builder().tls_provider(TlsBackend::CryptoContext).build_https();
}

// Each call makes a client with its own connector cache and pools; only the TLS configuration is
// common to them.
SharedHttpClient default_client() {
  log::trace(kLegacyTarget, "creating a new default client of the legacy transport generation");
  return SharedHttpClient(std::make_shared<const HttpsClient>(Flavour::Legacy, TlsContext{}));
}

}  // namespace quillon::sdk::client
