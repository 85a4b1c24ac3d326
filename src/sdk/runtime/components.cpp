/*
 * Collects an operation's pluggable parts in builders and turns the merged result into finished
 * components. Setters tag a part with the name of the builder that received it, `merge_from`
 * overlays one builder on another, and `build` checks the required parts, orders the retry
 * classifiers and moves the fields out. Validation has two stages: base checks run against a
 * builder, final checks against the finished components, and both stop at the first error. The
 * rest prints these types and their errors, and numbers identity cache partitions from one
 * process-wide counter.
 */
#include "sdk/runtime/components.hpp"

#include "sdk/types/fault.hpp"
#include "support/secure_wipe.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quillon::sdk {

namespace {
std::atomic<std::uint64_t> next_cache_partition{0};

// Writes its text directly to the formatter instead of passing it as a string field, so variant
// names and the redaction marker appear as bare words.
struct BareDebugText {
  std::string_view text;
  void debug(Formatter& f) const { f.write(text); }
};
}  // namespace

IdentityCachePartition IdentityCachePartition::create() noexcept {
  // `fetch_add` hands back the value from before the increment, so concurrent callers get distinct
  // numbers: the first gets 0, the next 1.
  return IdentityCachePartition(next_cache_partition.fetch_add(1, std::memory_order_seq_cst));
}

void Identity::debug(Formatter& f) const {
  struct Data {
    const Identity& id;
    // The erased pointer can be printed only through `debug_`, which the Identity constructor made
    // for the same type as the data.
    void debug(Formatter& g) const { id.debug_(id.data_.get(), g); }
  };
  struct Expiry {
    const std::optional<SystemTime>& t;
    void debug(Formatter& g) const {
      if (!t) {
        g.write("None");
      } else {
        // Whole seconds since the epoch with the fraction dropped: 90.7 s prints as "Some(90s)".
        g.write_fmt("Some({}s)", std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count());
      }
    }
  };
  f.debug_struct("Identity").field("data", Data{*this}).field("expiration", Expiry{expiration_}).finish();
}

namespace identity::http {

// The token text in a buffer that is wiped before it is freed.
struct Token::Text {
  std::string value;
  explicit Text(std::string_view t) : value(t) {}
  // Wiping by capacity rather than size also covers bytes past the current length. The destructor
  // body runs before the member string is destroyed, so the buffer is still valid here.
  ~Text() { support::secure_wipe(value.data(), value.capacity()); }
};

// The text is copied once into a shared block, and copies of the Token share that block instead of
// duplicating the secret. The buffer behind `text` stays the caller's own.
Token::Token(std::string_view text, std::optional<SystemTime> expiration)
    : text_(std::make_shared<const Text>(text)), expiration_(expiration) {}

// The view points into the shared block, so it must not outlive the last Token that shares the
// text.
std::string_view Token::token() const noexcept {
  return text_->value;
}

void Token::debug(Formatter& f) const {
  f.debug_struct("Token").field("token", BareDebugText{"** redacted **"}).finish();
}

}  // namespace identity::http

std::string RetryReason::to_string() const {
  std::string out(retry::display_text(kind));
  if (retry_after) out += " after " + debug_string(*retry_after);
  return out;
}

void RetryReason::debug(Formatter& f) const {
  struct K {
    retry::ErrorKind k;
    void debug(Formatter& g) const { retry::debug_fmt(g, k); }
  };
  f.debug_struct("RetryableError").field("kind", K{kind}).field("retry_after", retry_after).finish();
}

std::string RetryAction::to_string() const {
  if (forbidden_) return "retry forbidden";
  // With neither the flag nor a reason set, the state is "no action"; the reason may be
  // dereferenced only after this test.
  if (!reason_) return "no action indicated";
  return "retry " + reason_->to_string();
}

void RetryAction::debug(Formatter& f) const {
  if (forbidden_) {
    f.write("RetryForbidden");
  } else if (!reason_) {
    f.write("NoActionIndicated");
  } else {
    f.debug_tuple("RetryIndicated").field(*reason_).finish();
  }
}

void ResolveEndpointError::debug(Formatter& f) const {
  auto s = f.debug_struct("ResolveEndpointError");
  s.field("message", message_);
  if (source_) {
    // Wrapping the source in an optional makes a present source print in the same optional form as
    // the absent one below.
    s.field("source", std::optional<BoxError>(source_));
  } else {
    // The element type has no effect on the output, because the optional is empty and holds no
    // number to print.
    s.field("source", std::optional<int>());
  }
  s.finish();
}

void InvalidEndpointError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::EndpointMustHaveScheme: f.write("endpoint must contain a valid scheme"); break;
    case Kind::FailedToConstructAuthority:
      f.write_fmt("endpoint must contain a valid authority: `{}`", authority_);
      break;
    case Kind::FailedToConstructUri: f.write("failed to construct URI"); break;
  }
}

void InvalidEndpointError::debug(Formatter& f) const {
  // Prints the kind together with the data that belongs to it. The authority is shown for one kind
  // only, and a missing scheme has no cause to show.
  struct K {
    const InvalidEndpointError& e;
    void debug(Formatter& g) const {
      switch (e.kind_) {
        case Kind::EndpointMustHaveScheme: g.write("EndpointMustHaveScheme"); break;
        case Kind::FailedToConstructAuthority:
          g.debug_struct("FailedToConstructAuthority")
              .field("authority", e.authority_)
              .field("source", e.source_)
              .finish();
          break;
        case Kind::FailedToConstructUri:
          g.debug_struct("FailedToConstructUri").field("source", e.source_).finish();
          break;
      }
    }
  };
  f.debug_struct("InvalidEndpointError").field("kind", K{*this}).finish();
}

void debug_fmt(Formatter& f, BehaviorVersion v) {
  // Indexed by the enumerator's numeric value, so the order must match the declaration:
  // V2024_03_28 is 1 and picks the second name. A new enumerator needs an entry here, or the index
  // runs past the array.
  static constexpr std::string_view kNames[] = {"V2023_11_09", "V2024_03_28", "V2025_01_17"};
  f.debug_tuple("BehaviorVersion").field(BareDebugText{kNames[static_cast<int>(v)]}).finish();
}

// The argument of `value_or` is evaluated either way, so a number is drawn from the counter even
// if the resolver reports its own partition. Numbers in use can therefore have gaps. `inner_` is
// declared before `partition_` and so is already set when it is queried; it must not be null.
SharedIdentityResolver::SharedIdentityResolver(std::shared_ptr<const ResolveIdentity> inner)
    : inner_(std::move(inner)), partition_(inner_->cache_partition().value_or(IdentityCachePartition::create())) {}

void SharedIdentityResolver::debug(Formatter& f) const {
  struct I {
    const ResolveIdentity& r;
    void debug(Formatter& g) const { r.debug(g); }
  };
  f.debug_struct("SharedIdentityResolver").field("inner", I{*inner_}).field("cache_partition", partition_).finish();
}

void SharedConfigValidator::debug(Formatter& f) const {
  f.debug_struct("SharedConfigValidator")
      .field("inner", BareDebugText{fn_ != nullptr ? "StaticFn" : "Shared"})
      .finish();
}

// --- builder -----------------------------------------------------------------

const RuntimeComponentsBuilder& RuntimeComponentsBuilder::empty() {
  // Built on the first call, with initialization that the language makes thread-safe. It is shared
  // by all callers, hence const; a caller who wants to add parts starts from a copy.
  static const RuntimeComponentsBuilder kEmpty("empty");
  return kEmpty;
}

RuntimeComponentsBuilder RuntimeComponentsBuilder::with_auth_scheme(SharedAuthScheme v) && {
  // Appended without looking for duplicates, so call order is list order.
  auth_schemes_.push_back({builder_name_, std::move(v)});
  return std::move(*this);
}

RuntimeComponentsBuilder RuntimeComponentsBuilder::with_interceptor(interceptors::SharedInterceptor v) && {
  interceptors_.push_back({builder_name_, std::move(v)});
  return std::move(*this);
}

RuntimeComponentsBuilder RuntimeComponentsBuilder::with_config_validator(SharedConfigValidator v) && {
  config_validators_.push_back({builder_name_, std::move(v)});
  return std::move(*this);
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::set_identity_resolver(AuthSchemeId id, SharedIdentityResolver r) {
  // The map is created only when a resolver is about to go in, so an engaged optional means at
  // least one resolver was set. `build` relies on this when it tests only the optional.
  if (!identity_resolvers_) identity_resolvers_.emplace();
  identity_resolvers_->insert_or_assign(id, Tracked<SharedIdentityResolver>{builder_name_, std::move(r)});
  return *this;
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::push_retry_classifier(SharedRetryClassifier v) {
  retry_classifiers_.push_back({builder_name_, std::move(v)});
  return *this;
}

RuntimeComponentsBuilder& RuntimeComponentsBuilder::set_sleep_impl(std::optional<SharedAsyncSleep> v) {
  put(sleep_impl_, std::move(v));
  return *this;
}
RuntimeComponentsBuilder& RuntimeComponentsBuilder::set_time_source(std::optional<SharedTimeSource> v) {
  put(time_source_, std::move(v));
  return *this;
}
RuntimeComponentsBuilder& RuntimeComponentsBuilder::set_http_client(std::optional<SharedHttpClient> v) {
  put(http_client_, std::move(v));
  return *this;
}

namespace {
// Drops the origin tag and returns a copy of the handle; an empty slot stays empty.
template <class T>
std::optional<T> value_of(const std::optional<Tracked<T>>& t) {
  if (!t) return std::nullopt;
  return t->value;
}
// An empty slot on their side leaves mine as it was, so a merge can replace a part but not remove
// it. This differs from `put`, where an empty value clears the slot.
template <class T>
void lay_over(std::optional<T>& mine, const std::optional<T>& theirs) {
  if (theirs) mine = theirs;
}
// Keeps order and duplicates: [a, b] with [c] becomes [a, b, c]. The two must be different
// vectors, since `insert` may not take a range from the vector it grows.
template <class T>
void append(std::vector<T>& mine, const std::vector<T>& theirs) {
  mine.insert(mine.end(), theirs.begin(), theirs.end());
}
}  // namespace

std::optional<SharedAsyncSleep> RuntimeComponentsBuilder::sleep_impl() const {
  return value_of(sleep_impl_);
}
std::optional<SharedTimeSource> RuntimeComponentsBuilder::time_source() const {
  return value_of(time_source_);
}
std::optional<SharedHttpClient> RuntimeComponentsBuilder::http_client() const {
  return value_of(http_client_);
}
std::optional<SharedRetryStrategy> RuntimeComponentsBuilder::retry_strategy() const {
  return value_of(retry_strategy_);
}

// Entries are copied with their origin tags, so debug output still names the builder that first
// supplied them. `other` is not changed and can be merged into further builders.
RuntimeComponentsBuilder RuntimeComponentsBuilder::merge_from(const RuntimeComponentsBuilder& other) && {
  lay_over(auth_scheme_option_resolver_, other.auth_scheme_option_resolver_);
  lay_over(http_client_, other.http_client_);
  lay_over(endpoint_resolver_, other.endpoint_resolver_);
  lay_over(identity_cache_, other.identity_cache_);
  lay_over(retry_strategy_, other.retry_strategy_);
  lay_over(time_source_, other.time_source_);
  lay_over(sleep_impl_, other.sleep_impl_);
  append(auth_schemes_, other.auth_schemes_);
  append(interceptors_, other.interceptors_);
  append(retry_classifiers_, other.retry_classifiers_);
  append(config_validators_, other.config_validators_);
  if (other.identity_resolvers_) {
    if (!identity_resolvers_) identity_resolvers_.emplace();
    for (const auto& [id, r] : *other.identity_resolvers_) identity_resolvers_->insert_or_assign(id, r);
  }
  return std::move(*this);
}

// The first missing part in this order is the one reported. Nothing is sorted or moved before all
// checks pass, so a failed call leaves the builder's contents in place. HTTP client, time source
// and sleep are not required.
std::expected<RuntimeComponents, ComponentsBuildError> RuntimeComponentsBuilder::build() && {
  if (!auth_scheme_option_resolver_)
    return std::unexpected(ComponentsBuildError("the `auth_scheme_option_resolver` runtime component is required"));
  if (!endpoint_resolver_)
    return std::unexpected(ComponentsBuildError("the `endpoint_resolver` runtime component is required"));
  if (auth_schemes_.empty())
    return std::unexpected(ComponentsBuildError("at least one `auth_schemes` runtime component is required"));
  if (!identity_cache_)
    return std::unexpected(ComponentsBuildError("the `identity_cache` runtime component is required"));
  if (!identity_resolvers_)
    return std::unexpected(ComponentsBuildError("at least one `identity_resolvers` runtime component is required"));
  if (!retry_strategy_)
    return std::unexpected(ComponentsBuildError("the `retry_strategy` runtime component is required"));
  // Ascending priority, with equal priorities kept in the order they were added: 10, 0 (first),
  // 20, 0 (second) becomes 0 (first), 0 (second), 10, 20. Sorting here, after merging, lets
  // classifiers from several builders interleave.
  std::stable_sort(retry_classifiers_.begin(), retry_classifiers_.end(),
                   [](const auto& a, const auto& b) { return a.value->priority().value < b.value->priority().value; });
  return RuntimeComponents(std::move(*this));
}

VoidResult RuntimeComponentsBuilder::validate_base_client_config(const ConfigBag& cfg) const {
  for (const auto& v : config_validators_) {
    // A plain function takes precedence. Without one, the object is dereferenced unchecked, so a
    // validator must hold one of the two.
    VoidResult r = v.value.function() != nullptr ? v.value.function()(*this, cfg)
                                                 : v.value.object()->validate_base_client_config(*this, cfg);
    if (!r) return r;
  }
  if (http_client_) {
    if (auto r = http_client_->value->validate_base_client_config(*this, cfg); !r) return r;
  }
  // The cache is still optional at this stage, since `build` has not yet demanded it.
  if (identity_cache_) {
    if (auto r = identity_cache_->value->validate_base_client_config(*this, cfg); !r) return r;
  }
  return {};
}

namespace {
// Gives the builder's optional map and the finished components' plain map one printable form; the
// implicit constructors let the same field list accept either. It only points at the map, so it
// must not outlive it.
struct ResolverMapForm {
  const IdentityResolverMap* m;
  ResolverMapForm(const std::optional<IdentityResolverMap>& o) : m(o ? &*o : nullptr) {}
  ResolverMapForm(const IdentityResolverMap& map) : m(&map) {}
  void debug(Formatter& f) const {
    if (m == nullptr) {
      f.write("None");
      return;
    }
    auto map = f.debug_map();
    for (const auto& [id, r] : *m) map.entry(id, r);
    map.finish();
  }
};
}  // namespace

// The fields a builder and the finished components share, in order.
struct ComponentFields {
  // A template because the two classes hold the same field names with different types: a required
  // part is an optional in the builder and a plain value in the components. Both classes befriend
  // this struct.
  template <class C>
  static void write(DebugStruct& s, const C& c) {
    s.field("auth_scheme_option_resolver", c.auth_scheme_option_resolver_)
        .field("http_client", c.http_client_)
        .field("endpoint_resolver", c.endpoint_resolver_)
        .field("auth_schemes", c.auth_schemes_)
        .field("identity_cache", c.identity_cache_)
        .field("identity_resolvers", ResolverMapForm{c.identity_resolvers_})
        .field("interceptors", c.interceptors_)
        .field("retry_classifiers", c.retry_classifiers_)
        .field("retry_strategy", c.retry_strategy_)
        .field("time_source", c.time_source_)
        .field("sleep_impl", c.sleep_impl_)
        .field("config_validators", c.config_validators_);
  }
};

void RuntimeComponentsBuilder::debug(Formatter& f) const {
  auto s = f.debug_struct("RuntimeComponentsBuilder");
  s.field("builder_name", builder_name_);
  ComponentFields::write(s, *this);
  s.finish();
}

// Dereferences the five required optionals without testing them, so it may run only after the
// checks in `build`. The other fields move across as they are, empty or not.
RuntimeComponents::RuntimeComponents(RuntimeComponentsBuilder&& b)
    : auth_scheme_option_resolver_(std::move(*b.auth_scheme_option_resolver_)),
      http_client_(std::move(b.http_client_)),
      endpoint_resolver_(std::move(*b.endpoint_resolver_)),
      auth_schemes_(std::move(b.auth_schemes_)),
      identity_cache_(std::move(*b.identity_cache_)),
      identity_resolvers_(std::move(*b.identity_resolvers_)),
      interceptors_(std::move(b.interceptors_)),
      retry_classifiers_(std::move(b.retry_classifiers_)),
      retry_strategy_(std::move(*b.retry_strategy_)),
      time_source_(std::move(b.time_source_)),
      sleep_impl_(std::move(b.sleep_impl_)),
      config_validators_(std::move(b.config_validators_)) {}

std::optional<SharedHttpClient> RuntimeComponents::http_client() const {
  return value_of(http_client_);
}
std::optional<SharedTimeSource> RuntimeComponents::time_source() const {
  return value_of(time_source_);
}
std::optional<SharedAsyncSleep> RuntimeComponents::sleep_impl() const {
  return value_of(sleep_impl_);
}

// Linear scan in which the first match wins. After a merge the base builder's schemes come first,
// so a later scheme with the same id does not hide an earlier one, whereas identity resolvers are
// replaced per id.
std::optional<SharedAuthScheme> RuntimeComponents::auth_scheme(AuthSchemeId id) const {
  for (const auto& s : auth_schemes_) {
    if (s.value->scheme_id() == id) return s.value;
  }
  return std::nullopt;
}

std::optional<SharedIdentityResolver> RuntimeComponents::identity_resolver(AuthSchemeId id) const {
  auto it = identity_resolvers_.find(id);
  if (it == identity_resolvers_.end()) return std::nullopt;
  return it->second.value;
}

VoidResult RuntimeComponents::validate_final_config(const ConfigBag& cfg) const {
  for (const auto& v : config_validators_) {
    // Function validators hold no object and take part in the base checks only.
    if (v.value.object() == nullptr) continue;
    if (auto r = v.value.object()->validate_final_config(*this, cfg); !r) return r;
  }
  if (http_client_) {
    if (auto r = http_client_->value->validate_final_config(*this, cfg); !r) return r;
  }
  // No presence test is needed, because the components cannot be built without a cache.
  return identity_cache_.value->validate_final_config(*this, cfg);
}

void RuntimeComponents::debug(Formatter& f) const {
  auto s = f.debug_struct("RuntimeComponents");
  ComponentFields::write(s, *this);
  s.finish();
}

}  // namespace quillon::sdk
