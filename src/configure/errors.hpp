#pragma once
// The errors the configure tool prints. Texts that name the configuration file
// name the file actually used, which is the default path unless -p chose
// another.

#include "error/inner_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quillon::config {
struct ConfigReadError;
}  // namespace quillon::config

namespace quillon::configure {

// A command-line value that the readers could not turn into the tool's own
// values. Without detail: an option present without a value.
class CommandLineArgsParsingError final : public core::QuillonInnerError {
 public:
  CommandLineArgsParsingError() = default;
  explicit CommandLineArgsParsingError(std::string detail) : detail_(std::move(detail)) {}

  const std::optional<std::string>& detail() const { return detail_; }

  std::string to_string() const override;
  std::string debug_string() const override;
  bool error_cause() const override { return false; }
  bool retryable() const override { return false; }

  friend bool operator==(const CommandLineArgsParsingError& a, const CommandLineArgsParsingError& b) {
    return a.detail_ == b.detail_;
  }

 private:
  std::optional<std::string> detail_;
};

namespace cluster_api_error {
// A failed call of the cluster-management API, or an answer the look-up
// cannot use.
#define QUILLON_CONFIGURE_TEXT_CASE(type)              \
  struct type {                                        \
    std::string text;                                  \
    static constexpr core::ErrorCase row{#type, "{}"}; \
    auto fields() const { return std::tie(text); }     \
  };
QUILLON_CONFIGURE_TEXT_CASE(UserError)
QUILLON_CONFIGURE_TEXT_CASE(QuillonServiceError)
QUILLON_CONFIGURE_TEXT_CASE(DescribeClustersFailure)
QUILLON_CONFIGURE_TEXT_CASE(InternalError)
QUILLON_CONFIGURE_TEXT_CASE(ResponseError)
#undef QUILLON_CONFIGURE_TEXT_CASE
struct InvalidEndpointUri {
  std::string endpoint;
  static constexpr core::ErrorCase row{
      "InvalidEndpointUri", "Endpoint {} is an invalid URI. Please supply a valid endpoint argument to the script."};
  auto fields() const { return std::tie(endpoint); }
};
}  // namespace cluster_api_error

class ConfigReadWriteError;

}  // namespace quillon::configure

// The error types, from their table.
#include "configure/errors.gen.hpp"

namespace quillon::configure {

namespace config_read_write_error {
struct ValueError {
  ConfigValueError error;
  static constexpr core::ErrorCase row{"ValueError", ""};
  const core::QuillonInnerError& inner() const { return error; }
};
struct ContentsUnreadable {
  ConfigValueError error;
  static constexpr core::ErrorCase row{"ContentsUnreadable", ""};
  const core::QuillonInnerError& inner() const { return error; }
};
}  // namespace config_read_write_error

class ConfigReadWriteError
    : public core::VariantError<ConfigReadWriteError, config_read_write_error::OtherOpenFailure,
                                config_read_write_error::AccessDenied, config_read_write_error::ValueError,
                                config_read_write_error::ContentsUnreadable, config_read_write_error::FileNotFound,
                                config_read_write_error::DirectoryMissing, config_read_write_error::LinkNotFollowed,
                                config_read_write_error::PlantedFileNotWritten,
                                config_read_write_error::NotReplaceable> {
 public:
  using VariantError::VariantError;
  using OtherOpenFailure = config_read_write_error::OtherOpenFailure;
  using AccessDenied = config_read_write_error::AccessDenied;
  using ValueError = config_read_write_error::ValueError;
  using ContentsUnreadable = config_read_write_error::ContentsUnreadable;
  using FileNotFound = config_read_write_error::FileNotFound;
  using DirectoryMissing = config_read_write_error::DirectoryMissing;
  using LinkNotFollowed = config_read_write_error::LinkNotFollowed;
  using PlantedFileNotWritten = config_read_write_error::PlantedFileNotWritten;
  using NotReplaceable = config_read_write_error::NotReplaceable;
};

// The configuration file at `path` as it failed to read: its reading ended
// with the error number `error`, or the reader refused its text `text` with
// `refusal`. The engine's reader gives the line and column.
ConfigReadWriteError unreadable_config_file(const std::string& path, int error);

ConfigReadWriteError unusable_config_file(const std::string& path, std::string_view text,
                                          const config::ConfigReadError& refusal);

class DescribeClustersError;

}  // namespace quillon::configure

// The error types, from their table.
#include "configure/describe_clusters_error.gen.hpp"

namespace quillon::configure {

class DescribeClustersError
    : public core::VariantError<DescribeClustersError, describe_clusters_error::CommonApiError,
                                describe_clusters_error::MultipleClusters, describe_clusters_error::NoSuchCluster,
                                describe_clusters_error::FallbackRegion> {
 public:
  using VariantError::VariantError;
  using CommonApiError = describe_clusters_error::CommonApiError;
  using MultipleClusters = describe_clusters_error::MultipleClusters;
  using NoSuchCluster = describe_clusters_error::NoSuchCluster;
  using FallbackRegion = describe_clusters_error::FallbackRegion;
  // `CommonApiError` carrying `error`.
  static DescribeClustersError api(ClusterApiError error) { return CommonApiError{std::move(error)}; }
};

}  // namespace quillon::configure
