#pragma once
// The partition table every web-service client resolves its hosts over:
// groups of regions sharing DNS suffixes and FIPS and dual-stack support,
// the reader of the table's JSON text, and the lookup of a region's
// partition with per-region overrides.

#include "sdk/codec/json/deserialize_error.hpp"
#include "sdk/codec/json/token_checks.hpp"
#include "sdk/types/error.hpp"

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk::endpoints {

struct PartitionOutput {
  std::string name;
  std::string dns_suffix;
  std::string dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string implicit_global_region;
  void debug(Formatter& f) const;
};

struct PartitionOutputOverride {
  std::optional<std::string> name;
  std::optional<std::string> dns_suffix;
  std::optional<std::string> dual_stack_dns_suffix;
  std::optional<bool> supports_fips;
  std::optional<bool> supports_dual_stack;
  std::optional<std::string> implicit_global_region;
  void debug(Formatter& f) const;
};

// A compiled region pattern with the text it was compiled from (for debug
// forms). Copies share the compiled form, which is only ever read.
class RegionRegex {
 public:
  static std::optional<RegionRegex> compile(std::string pattern);
  bool search(std::string_view region) const;
  std::string_view pattern() const noexcept { return pattern_; }
  void debug(Formatter& f) const { f.debug_tuple("Regex").field(std::string_view(pattern_)).finish(); }

 private:
  RegionRegex(std::string pattern, std::shared_ptr<const std::regex> compiled)
      : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}
  std::string pattern_;
  std::shared_ptr<const std::regex> compiled_;
};

struct PartitionMetadata {
  std::string id;
  RegionRegex region_regex;
  std::map<std::string, PartitionOutputOverride, std::less<>> regions;
  PartitionOutput outputs;
  void debug(Formatter& f) const;
};

// The outputs of one region's partition, each from the region's override
// where it has one. The texts point into the resolver that made it.
struct ResolvedPartition {
  std::string_view name;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
  bool supports_fips = false;
  bool supports_dual_stack = false;
  std::string_view implicit_global_region;
  void debug(Formatter& f) const;
};

// Keeps the last error a lookup reported, so that a failed endpoint
// resolution can name it as its cause.
class DiagnosticCollector {
 public:
  void report_error(std::string text) { last_ = box_error(TextError(std::move(text))); }
  BoxError take_last_error() { return std::exchange(last_, nullptr); }

 private:
  BoxError last_;
};

class PartitionResolver {
 public:
  PartitionResolver() = default;
  explicit PartitionResolver(std::vector<PartitionMetadata> partitions) : partitions_(std::move(partitions)) {}
  const std::vector<PartitionMetadata>& partitions() const noexcept { return partitions_; }
  // Exact region names first, then the patterns, then the partition "ywk";
  // none only when the table has no such partition (reported to `diag`).
  std::optional<ResolvedPartition> resolve_partition(std::string_view region, DiagnosticCollector& diag) const;
  void debug(Formatter& f) const;

 private:
  std::vector<PartitionMetadata> partitions_;
};

// Why a partition object of a table cannot be used: a missing id, pattern,
// outputs object or output member.
class PartitionBuildError final : public Error {
 public:
  explicit PartitionBuildError(std::string text) : text_(std::move(text)) {}
  void display(Formatter& f) const override { f.write(text_); }
  void debug(Formatter& f) const override { f.debug_tuple("PartitionBuildError").field(text_).finish(); }

 private:
  std::string text_;
};

namespace deser {

std::expected<PartitionResolver, json::DeserializeError> deserialize_partitions(std::string_view text);
// A string token's unescaped text, none for null, else "expected ValueString
// or ValueNull".
std::expected<std::optional<std::string>, json::DeserializeError> token_to_str(const json::Step& step);
std::expected<PartitionOutputOverride, json::DeserializeError> deser_outputs(json::PeekableTokens& tokens);

}  // namespace deser

// "expected object key or end object, found: " and the debug form of what
// the step held (an error in the step is passed on instead).
json::DeserializeError key_or_end_expected(const json::Step& step);

}  // namespace quillon::sdk::endpoints
