#include "sdk/endpoints/partition.hpp"

namespace quillon::sdk::endpoints {

using json::DeserializeError;
using json::PeekableTokens;
using json::Step;
using json::Token;

namespace {

// The three shapes of a partition's outputs (as read, as overridden per
// region, as resolved) print alike.
template <class Outputs>
void debug_outputs(Formatter& f, const char* name, const Outputs& o) {
  f.debug_struct(name)
      .field("name", o.name)
      .field("dns_suffix", o.dns_suffix)
      .field("dual_stack_dns_suffix", o.dual_stack_dns_suffix)
      .field("supports_fips", o.supports_fips)
      .field("supports_dual_stack", o.supports_dual_stack)
      .field("implicit_global_region", o.implicit_global_region)
      .finish();
}

}  // namespace

void PartitionOutput::debug(Formatter& f) const {
  debug_outputs(f, "PartitionOutput", *this);
}

void PartitionOutputOverride::debug(Formatter& f) const {
  debug_outputs(f, "PartitionOutputOverride", *this);
}

std::optional<RegionRegex> RegionRegex::compile(std::string pattern) {
  try {
    // Regions come from the environment and profile files: the polynomial
    // matcher does not recurse once per character of a long one.
    auto compiled =
        std::make_shared<const std::regex>(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
    return RegionRegex(std::move(pattern), std::move(compiled));
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

bool RegionRegex::search(std::string_view region) const {
  return std::regex_search(region.begin(), region.end(), *compiled_);
}

void PartitionMetadata::debug(Formatter& f) const {
  auto s = f.debug_struct("PartitionMetadata");
  s.field("id", id).field("region_regex", region_regex);
  struct Regions {
    const std::map<std::string, PartitionOutputOverride, std::less<>>& map;
    void debug(Formatter& f) const {
      auto m = f.debug_map();
      for (const auto& [k, v] : map) m.entry(k, v);
      m.finish();
    }
  };
  s.field("regions", Regions{regions}).field("outputs", outputs).finish();
}

void ResolvedPartition::debug(Formatter& f) const {
  debug_outputs(f, "PartitionOutput", *this);
}

void PartitionResolver::debug(Formatter& f) const {
  f.debug_struct("PartitionResolver").field("partitions", partitions_).finish();
}

std::optional<ResolvedPartition> PartitionResolver::resolve_partition(std::string_view region,
                                                                      DiagnosticCollector& diag) const {
  const PartitionMetadata* match = nullptr;
  const PartitionOutputOverride* over = nullptr;
  for (const auto& p : partitions_) {
    if (p.regions.empty()) continue;
    if (auto it = p.regions.find(region); it != p.regions.end()) {
      match = &p;
      over = &it->second;
      break;
    }
  }
  if (match == nullptr) {
    for (const auto& p : partitions_) {
      if (p.region_regex.search(region)) {
        match = &p;
        break;
      }
    }
  }
  if (match == nullptr) {
    for (const auto& p : partitions_) {
      if (p.id == "ywk") {
        match = &p;
        break;
      }
    }
  }
  if (match == nullptr) {
    diag.report_error("no YWK partition!");
    return std::nullopt;
  }
  const PartitionOutput& out = match->outputs;
  auto text = [&](const std::optional<std::string> PartitionOutputOverride::*field,
                  const std::string& fallback) -> std::string_view {
    if (over != nullptr && (over->*field)) return *(over->*field);
    return fallback;
  };
  auto flag = [&](const std::optional<bool> PartitionOutputOverride::*field, bool fallback) {
    if (over != nullptr && (over->*field)) return *(over->*field);
    return fallback;
  };
  return ResolvedPartition{text(&PartitionOutputOverride::name, out.name),
                           text(&PartitionOutputOverride::dns_suffix, out.dns_suffix),
                           text(&PartitionOutputOverride::dual_stack_dns_suffix, out.dual_stack_dns_suffix),
                           flag(&PartitionOutputOverride::supports_fips, out.supports_fips),
                           flag(&PartitionOutputOverride::supports_dual_stack, out.supports_dual_stack),
                           text(&PartitionOutputOverride::implicit_global_region, out.implicit_global_region)};
}

DeserializeError key_or_end_expected(const Step& step) {
  if (!step) return step.error();
  std::string text = "expected object key or end object, found: ";
  Formatter f(text);
  write_debug(f, *step);
  return DeserializeError::custom(std::move(text));
}

namespace deser {
namespace {

using Result = std::expected<void, DeserializeError>;

bool is(const Step& step, Token::Kind kind) {
  return step && *step && (*step)->kind() == kind;
}

std::expected<std::string, DeserializeError> unescaped_key(const Token& key) {
  auto text = key.text().to_unescaped();
  if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text.error())));
  return std::move(*text).into_owned();
}

Result expect(const Step& step, Token::Kind kind, std::string_view message) {
  if (!step) return std::unexpected(step.error());
  if (!is(step, kind)) return std::unexpected(DeserializeError::custom(std::string(message)));
  return {};
}

// Walks the members of an object whose opening brace was taken: calls
// `member(key)` for each key, which must consume the value.
template <class Member>
Result each_member(PeekableTokens& tokens, Member member) {
  for (;;) {
    Step step = tokens.next();
    if (is(step, Token::Kind::EndObject)) return {};
    if (!is(step, Token::Kind::ObjectKey)) return std::unexpected(key_or_end_expected(step));
    auto key = unescaped_key(**step);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto r = member(*key); !r) return r;
  }
}

std::expected<std::optional<bool>, DeserializeError> bool_or_null(const Step& step) {
  if (!step) return std::unexpected(step.error());
  if (is(step, Token::Kind::ValueNull)) return std::optional<bool>();
  if (is(step, Token::Kind::ValueBool)) return std::optional<bool>((*step)->bool_value());
  return std::unexpected(DeserializeError::custom("expected ValueBool or ValueNull"));
}

std::expected<PartitionMetadata, DeserializeError> build_partition(
    std::optional<std::string> id, std::optional<RegionRegex> regex,
    std::map<std::string, PartitionOutputOverride, std::less<>> regions,
    std::optional<PartitionOutputOverride> outputs) {
  if (!id) return std::unexpected(DeserializeError::custom("id must be defined"));
  if (!regex) return std::unexpected(DeserializeError::custom("region regex must be defined"));
  if (!outputs) return std::unexpected(DeserializeError::custom("outputs must be defined"));
  const char* missing = !outputs->name                     ? "missing name"
                        : !outputs->dns_suffix             ? "missing dnsSuffix"
                        : !outputs->dual_stack_dns_suffix  ? "missing dual_stackDnsSuffix"
                        : !outputs->supports_fips          ? "missing supports fips"
                        : !outputs->supports_dual_stack    ? "missing supportsDualstack"
                        : !outputs->implicit_global_region ? "missing implicitGlobalRegion"
                                                           : nullptr;
  if (missing != nullptr) {
    return std::unexpected(DeserializeError::custom(std::string("missing fields on outputs: ") + missing));
  }
  return PartitionMetadata{std::move(*id), std::move(*regex), std::move(regions),
                           PartitionOutput{std::move(*outputs->name), std::move(*outputs->dns_suffix),
                                           std::move(*outputs->dual_stack_dns_suffix), *outputs->supports_fips,
                                           *outputs->supports_dual_stack, std::move(*outputs->implicit_global_region)}};
}

std::expected<PartitionMetadata, DeserializeError> read_partition(PeekableTokens& tokens) {
  std::optional<std::string> id;
  std::optional<RegionRegex> regex;
  std::map<std::string, PartitionOutputOverride, std::less<>> regions;
  std::optional<PartitionOutputOverride> outputs;
  auto done = each_member(tokens, [&](const std::string& key) -> Result {
    if (key == "id") {
      auto v = token_to_str(tokens.next());
      if (!v) return std::unexpected(std::move(v.error()));
      id = std::move(*v);
    } else if (key == "regionRegex") {
      auto v = token_to_str(tokens.next());
      if (!v) return std::unexpected(std::move(v.error()));
      regex.reset();
      if (*v) {
        regex = RegionRegex::compile(std::move(**v));
        if (!regex) return std::unexpected(DeserializeError::custom("invalid regex"));
      }
    } else if (key == "regions") {
      if (auto r = expect(tokens.next(), Token::Kind::StartObject, "expected start object"); !r) return r;
      std::map<std::string, PartitionOutputOverride, std::less<>> read;
      auto r = each_member(tokens, [&](const std::string& region) -> Result {
        auto entry = deser_outputs(tokens);
        if (!entry) return std::unexpected(std::move(entry.error()));
        read.insert_or_assign(region, std::move(*entry));
        return {};
      });
      if (!r) return r;
      regions = std::move(read);
    } else if (key == "outputs") {
      auto v = deser_outputs(tokens);
      if (!v) return std::unexpected(std::move(v.error()));
      outputs = std::move(*v);
    } else {
      return json::token::skip_inner(0, tokens);
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return build_partition(std::move(id), std::move(regex), std::move(regions), std::move(outputs));
}

std::expected<std::vector<PartitionMetadata>, DeserializeError> read_partitions(PeekableTokens& tokens) {
  if (auto r = expect(tokens.next(), Token::Kind::StartArray, "expected start array"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  std::vector<PartitionMetadata> out;
  for (;;) {
    if (is(tokens.peek(), Token::Kind::EndArray)) {
      tokens.next();
      return out;
    }
    if (auto r = expect(tokens.next(), Token::Kind::StartObject, "expected start object"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto p = read_partition(tokens);
    if (!p) return std::unexpected(std::move(p.error()));
    out.push_back(std::move(*p));
  }
}

}  // namespace

std::expected<std::optional<std::string>, DeserializeError> token_to_str(const Step& step) {
  if (!step) return std::unexpected(step.error());
  if (is(step, Token::Kind::ValueNull)) return std::optional<std::string>();
  if (!is(step, Token::Kind::ValueString)) {
    return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
  }
  auto text = (*step)->text().to_unescaped();
  if (!text) return std::unexpected(DeserializeError::unescape_failed(std::move(text.error())));
  return std::optional<std::string>(std::move(*text).into_owned());
}

std::expected<PartitionOutputOverride, DeserializeError> deser_outputs(PeekableTokens& tokens) {
  if (auto r = expect(tokens.next(), Token::Kind::StartObject, "expected start object"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  PartitionOutputOverride out;
  auto done = each_member(tokens, [&](const std::string& key) -> Result {
    std::optional<std::string> PartitionOutputOverride::*text = nullptr;
    std::optional<bool> PartitionOutputOverride::*flag = nullptr;
    if (key == "name") text = &PartitionOutputOverride::name;
    if (key == "dnsSuffix") text = &PartitionOutputOverride::dns_suffix;
    if (key == "dualStackDnsSuffix") text = &PartitionOutputOverride::dual_stack_dns_suffix;
    if (key == "implicitGlobalRegion") text = &PartitionOutputOverride::implicit_global_region;
    if (key == "supportsFIPS") flag = &PartitionOutputOverride::supports_fips;
    if (key == "supportsDualStack") flag = &PartitionOutputOverride::supports_dual_stack;
    if (text != nullptr) {
      auto v = token_to_str(tokens.next());
      if (!v) return std::unexpected(std::move(v.error()));
      out.*text = std::move(*v);
    } else if (flag != nullptr) {
      auto v = bool_or_null(tokens.next());
      if (!v) return std::unexpected(std::move(v.error()));
      out.*flag = *v;
    } else {
      return json::token::skip_inner(0, tokens);
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

std::expected<PartitionResolver, DeserializeError> deserialize_partitions(std::string_view text) {
  PeekableTokens tokens(text);
  if (auto r = json::token::expect_start_object(tokens.next()); !r) return std::unexpected(std::move(r.error()));
  std::optional<std::vector<PartitionMetadata>> partitions;
  auto done = each_member(tokens, [&](const std::string& key) -> Result {
    if (key != "partitions") return json::token::skip_inner(0, tokens);
    auto read = read_partitions(tokens);
    if (!read) return std::unexpected(std::move(read.error()));
    partitions = std::move(*read);
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (Step rest = tokens.next(); !rest || *rest) {
    return std::unexpected(DeserializeError::custom("found more JSON tokens after completing parsing"));
  }
  if (!partitions) return std::unexpected(DeserializeError::custom("did not find partitions array"));
  return PartitionResolver(std::move(*partitions));
}

}  // namespace deser
}  // namespace quillon::sdk::endpoints
