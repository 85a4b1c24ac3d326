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

namespace config_value_error {
struct DoesNotFitModel {
  static constexpr core::ErrorCase row{
      "DoesNotFitModel",
      "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data structure."};
};
// The configuration file cannot be read into the document: `cause` says how
// it fails (empty, a directory, or what the reader refused and where).
struct FileDoesNotFitModel {
  std::string path;
  std::string cause;
  static constexpr core::ErrorCase row{
      "FileDoesNotFitModel",
      "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data structure. "
      "The file {} {}."};
  auto fields() const { return std::tie(path, cause); }
};
struct ValuesMissing {
  static constexpr core::ErrorCase row{"ValuesMissing", "Config is missing some of the values in the JSON."};
};
struct ParametersRequired {
  std::string parameter;
  static constexpr core::ErrorCase row{"ParametersRequired", "Configure tool requires parameters {} to be passed in."};
  auto fields() const { return std::tie(parameter); }
};
struct ConflictingValues {
  std::string first;
  std::string second;
  static constexpr core::ErrorCase row{"ConflictingValues", "Config has conflicting values {} and {} in the JSON."};
  auto fields() const { return std::tie(first, second); }
};
struct CannotSerialise {
  std::string path;
  static constexpr core::ErrorCase row{
      "CannotSerialise", "Unable to write config JSON to {}. Caused by: Unable to convert updated config to string."};
  auto fields() const { return std::tie(path); }
};
// `reason`: the system's text for the failure.
struct CannotWrite {
  std::string path;
  std::string reason;
  static constexpr core::ErrorCase row{"CannotWrite", "Unable to write updated config to config file {}: {}."};
  auto fields() const { return std::tie(path, reason); }
};
struct Ambiguous {
  std::string path;
  static constexpr core::ErrorCase row{
      "Ambiguous",
      "Cannot apply command to config at {}. Arguments are ambiguous as there are multiple cluster blocks present."};
  auto fields() const { return std::tie(path); }
};
struct ValidationFailed {
  std::string text;
  static constexpr core::ErrorCase row{"ValidationFailed", "Config Validation Error: {}"};
  auto fields() const { return std::tie(text); }
};
// A proxy type without the map it applies to; the command line makes the two
// go together, so only a direct caller can get here.
struct ProxyMapMissing {
  static constexpr core::ErrorCase row{"ProxyMapMissing",
                                       "Configure tool requires parameters proxies to be passed in."};
};
}  // namespace config_value_error

class ConfigValueError
    : public core::VariantError<
          ConfigValueError, config_value_error::DoesNotFitModel, config_value_error::FileDoesNotFitModel,
          config_value_error::ValuesMissing, config_value_error::ParametersRequired,
          config_value_error::ConflictingValues, config_value_error::CannotSerialise, config_value_error::CannotWrite,
          config_value_error::Ambiguous, config_value_error::ValidationFailed, config_value_error::ProxyMapMissing> {
 public:
  using VariantError::VariantError;
  using DoesNotFitModel = config_value_error::DoesNotFitModel;
  using FileDoesNotFitModel = config_value_error::FileDoesNotFitModel;
  using ValuesMissing = config_value_error::ValuesMissing;
  using ParametersRequired = config_value_error::ParametersRequired;
  using ConflictingValues = config_value_error::ConflictingValues;
  using CannotSerialise = config_value_error::CannotSerialise;
  using CannotWrite = config_value_error::CannotWrite;
  using Ambiguous = config_value_error::Ambiguous;
  using ValidationFailed = config_value_error::ValidationFailed;
  using ProxyMapMissing = config_value_error::ProxyMapMissing;
};

namespace config_read_write_error {
// `detail`: a second line that says why, when it is known.
struct OtherOpenFailure {
  core::ErrorString detail;
  static constexpr core::ErrorCase row{"OtherOpenFailure", "Unable to parse JSON in the config file.{}"};
  auto fields() const { return std::tie(detail); }
};
// `reason`: which permission is missing.
struct AccessDenied {
  std::string path;
  std::string reason;
  static constexpr core::ErrorCase row{"AccessDenied", "Unable to access config file {}: {}."};
  auto fields() const { return std::tie(path, reason); }
};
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
struct FileNotFound {
  std::string path;
  static constexpr core::ErrorCase row{"FileNotFound", "Unable to find config file {}"};
  auto fields() const { return std::tie(path); }
};
struct DirectoryMissing {
  std::string path;
  std::string directory;
  static constexpr core::ErrorCase row{
      "DirectoryMissing", "Unable to find config file {0}: the directory {1} does not exist; create it (mkdir -p {1})"};
  auto fields() const { return std::tie(path, directory); }
};
// A symbolic link on the way to the file that the writer does not follow:
// another user's, in a directory where someone else may have put it
// (`directory`, and `shared_by`, who: support/owned_path.hpp).
struct LinkNotFollowed {
  std::string path;
  std::string link;
  std::string directory;
  std::string shared_by;
  static constexpr core::ErrorCase row{
      "LinkNotFollowed",
      "Unable to write config file {}: the symbolic link {} belongs neither to this user nor to root and is in the "
      "directory {}, which {}, so it is not followed."};
  auto fields() const { return std::tie(path, link, directory, shared_by); }
};
// An existing file, another user's, in a directory where someone else may
// have put it for this user to fill.
struct PlantedFileNotWritten {
  std::string path;
  std::string file;
  std::string directory;
  std::string shared_by;
  static constexpr core::ErrorCase row{
      "PlantedFileNotWritten",
      "Unable to write config file {}: the file {} belongs neither to this user nor to root and is in the directory "
      "{}, which {}, so it is not written."};
  auto fields() const { return std::tie(path, file, directory, shared_by); }
};
// A file that cannot be replaced whole by a new one as it stands, and is not
// rewritten in place either, which a stopped run would leave cut short:
// `reason` says why and what to do.
struct NotReplaceable {
  std::string path;
  std::string reason;
  static constexpr core::ErrorCase row{"NotReplaceable", "Unable to write config file {}: {}."};
  auto fields() const { return std::tie(path, reason); }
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

// A failed call of the cluster-management API, or an answer the look-up
// cannot use.
namespace cluster_api_error {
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
struct EndpointError {
  std::string text;
  static constexpr core::ErrorCase row{"EndpointError", "Invalid endpoint or region: {}"};
  auto fields() const { return std::tie(text); }
};
struct InvalidRequest {
  std::string text;
  static constexpr core::ErrorCase row{"InvalidRequest", "{}"};
  auto fields() const { return std::tie(text); }
};
struct MissingHsms {
  static constexpr core::ErrorCase row{"MissingHsms", "There must be at least one non-deleted hsm in the cluster."};
};
struct OperationTimeout {
  static constexpr core::ErrorCase row{"OperationTimeout", "Quillon API call timed out."};
};
}  // namespace cluster_api_error

class ClusterApiError
    : public core::VariantError<ClusterApiError, cluster_api_error::UserError, cluster_api_error::QuillonServiceError,
                                cluster_api_error::DescribeClustersFailure, cluster_api_error::InternalError,
                                cluster_api_error::ResponseError, cluster_api_error::InvalidEndpointUri,
                                cluster_api_error::EndpointError, cluster_api_error::InvalidRequest,
                                cluster_api_error::MissingHsms, cluster_api_error::OperationTimeout> {
 public:
  using VariantError::VariantError;
  using UserError = cluster_api_error::UserError;
  using QuillonServiceError = cluster_api_error::QuillonServiceError;
  using DescribeClustersFailure = cluster_api_error::DescribeClustersFailure;
  using InternalError = cluster_api_error::InternalError;
  using ResponseError = cluster_api_error::ResponseError;
  using InvalidEndpointUri = cluster_api_error::InvalidEndpointUri;
  using EndpointError = cluster_api_error::EndpointError;
  using InvalidRequest = cluster_api_error::InvalidRequest;
  using MissingHsms = cluster_api_error::MissingHsms;
  using OperationTimeout = cluster_api_error::OperationTimeout;
};

// A failed look-up of a cluster's HSM addresses.
namespace describe_clusters_error {
struct CommonApiError {
  ClusterApiError error;
  static constexpr core::ErrorCase row{"CommonApiError", "'{}'"};
  auto fields() const { return std::tie(error); }
};
struct MultipleClusters {
  std::size_t count = 0;
  static constexpr core::ErrorCase row{"MultipleClusters", "Expected only one cluster but received {}."};
  auto fields() const { return std::tie(count); }
};
struct NoSuchCluster {
  std::string cluster_id;
  std::string region;
  static constexpr core::ErrorCase row{"NoSuchCluster",
                                       "Unable to find '{}' in '{}'. Verify the cluster id and the region."};
  auto fields() const { return std::tie(cluster_id, region); }
};
// A failure that the region may explain, when the region was neither given
// nor found and the look-up fell back to one: `text` is the failure's own.
struct FallbackRegion {
  std::string text;
  std::string region;
  static constexpr core::ErrorCase row{
      "FallbackRegion",
      "{} No region was given (--region) or found (YWK_REGION, YWK_DEFAULT_REGION, the profile's region, the "
      "instance metadata), so {} was used."};
  auto fields() const { return std::tie(text, region); }
};
}  // namespace describe_clusters_error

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

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::configure::ConfigValueError>;
extern template struct quillon::core::ErrorBodies<quillon::configure::ConfigReadWriteError>;
extern template struct quillon::core::ErrorBodies<quillon::configure::ClusterApiError>;
extern template struct quillon::core::ErrorBodies<quillon::configure::DescribeClustersError>;
