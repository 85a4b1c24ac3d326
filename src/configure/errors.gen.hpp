// clang-format off
// Generated from src/configure/errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by errors.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::configure {
class ConfigValueError;
class ClusterApiError;
}  // namespace quillon::configure

namespace quillon::configure::config_value_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct DoesNotFitModel {
  static constexpr ::quillon::core::ErrorCase row{"DoesNotFitModel", "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data structure.", false, false};
  friend bool operator==(const DoesNotFitModel&, const DoesNotFitModel&) = default;
};
// The configuration file cannot be read into the document: `cause` says how
// it fails (empty, a directory, or what the reader refused and where).
struct FileDoesNotFitModel {
#line 8 "src/configure/errors.def"
  std::string path; std::string cause;
#line 35 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"FileDoesNotFitModel", "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data structure. The file {} {}.", false, false};
  auto fields() const { return std::tie(path, cause); }
  friend bool operator==(const FileDoesNotFitModel&, const FileDoesNotFitModel&) = default;
};
struct ValuesMissing {
  static constexpr ::quillon::core::ErrorCase row{"ValuesMissing", "Config is missing some of the values in the JSON.", false, false};
  friend bool operator==(const ValuesMissing&, const ValuesMissing&) = default;
};
struct ParametersRequired {
#line 10 "src/configure/errors.def"
  std::string parameter;
#line 47 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"ParametersRequired", "Configure tool requires parameters {} to be passed in.", false, false};
  auto fields() const { return std::tie(parameter); }
  friend bool operator==(const ParametersRequired&, const ParametersRequired&) = default;
};
struct ConflictingValues {
#line 11 "src/configure/errors.def"
  std::string first; std::string second;
#line 55 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"ConflictingValues", "Config has conflicting values {} and {} in the JSON.", false, false};
  auto fields() const { return std::tie(first, second); }
  friend bool operator==(const ConflictingValues&, const ConflictingValues&) = default;
};
struct CannotSerialise {
#line 12 "src/configure/errors.def"
  std::string path;
#line 63 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"CannotSerialise", "Unable to write config JSON to {}. Caused by: Unable to convert updated config to string.", false, false};
  auto fields() const { return std::tie(path); }
  friend bool operator==(const CannotSerialise&, const CannotSerialise&) = default;
};
// `reason`: the system's text for the failure.
struct CannotWrite {
#line 14 "src/configure/errors.def"
  std::string path; std::string reason;
#line 72 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"CannotWrite", "Unable to write updated config to config file {}: {}.", false, false};
  auto fields() const { return std::tie(path, reason); }
  friend bool operator==(const CannotWrite&, const CannotWrite&) = default;
};
struct Ambiguous {
#line 15 "src/configure/errors.def"
  std::string path;
#line 80 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"Ambiguous", "Cannot apply command to config at {}. Arguments are ambiguous as there are multiple cluster blocks present.", false, false};
  auto fields() const { return std::tie(path); }
  friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
};
struct ValidationFailed {
#line 16 "src/configure/errors.def"
  std::string text;
#line 88 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"ValidationFailed", "Config Validation Error: {}", false, false};
  auto fields() const { return std::tie(text); }
  friend bool operator==(const ValidationFailed&, const ValidationFailed&) = default;
};
// A proxy type without the map it applies to; the command line makes the two
// go together, so only a direct caller can get here.
struct ProxyMapMissing {
  static constexpr ::quillon::core::ErrorCase row{"ProxyMapMissing", "Configure tool requires parameters proxies to be passed in.", false, false};
  friend bool operator==(const ProxyMapMissing&, const ProxyMapMissing&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::configure::config_value_error
namespace quillon::configure {

#line 21 "src/configure/errors.def"
class ConfigValueError : public ::quillon::core::VariantError<ConfigValueError, config_value_error::DoesNotFitModel, config_value_error::FileDoesNotFitModel, config_value_error::ValuesMissing, config_value_error::ParametersRequired, config_value_error::ConflictingValues, config_value_error::CannotSerialise, config_value_error::CannotWrite, config_value_error::Ambiguous, config_value_error::ValidationFailed, config_value_error::ProxyMapMissing> {
#line 108 "src/configure/errors.gen.hpp"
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
}  // namespace quillon::configure
extern template struct quillon::core::ErrorBodies<quillon::configure::ConfigValueError>;

namespace quillon::configure::config_read_write_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
// `detail`: a second line that says why, when it is known.
struct OtherOpenFailure {
#line 24 "src/configure/errors.def"
  core::ErrorString detail;
#line 137 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"OtherOpenFailure", "Unable to parse JSON in the config file.{}", false, false};
  auto fields() const { return std::tie(detail); }
  friend bool operator==(const OtherOpenFailure&, const OtherOpenFailure&) = default;
};
// `reason`: which permission is missing.
struct AccessDenied {
#line 26 "src/configure/errors.def"
  std::string path; std::string reason;
#line 146 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"AccessDenied", "Unable to access config file {}: {}.", false, false};
  auto fields() const { return std::tie(path, reason); }
  friend bool operator==(const AccessDenied&, const AccessDenied&) = default;
};
struct FileNotFound {
#line 27 "src/configure/errors.def"
  std::string path;
#line 154 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"FileNotFound", "Unable to find config file {}", false, false};
  auto fields() const { return std::tie(path); }
  friend bool operator==(const FileNotFound&, const FileNotFound&) = default;
};
struct DirectoryMissing {
#line 28 "src/configure/errors.def"
  std::string path; std::string directory;
#line 162 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"DirectoryMissing", "Unable to find config file {0}: the directory {1} does not exist; create it (mkdir -p {1})", false, false};
  auto fields() const { return std::tie(path, directory); }
  friend bool operator==(const DirectoryMissing&, const DirectoryMissing&) = default;
};
// A symbolic link on the way to the file that the writer does not follow:
// another user's, in a directory where someone else may have put it
// (`directory`, and `shared_by`, who: support/owned_path.hpp).
struct LinkNotFollowed {
#line 32 "src/configure/errors.def"
  std::string path; std::string link; std::string directory; std::string shared_by;
#line 173 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"LinkNotFollowed", "Unable to write config file {}: the symbolic link {} belongs neither to this user nor to root and is in the directory {}, which {}, so it is not followed.", false, false};
  auto fields() const { return std::tie(path, link, directory, shared_by); }
  friend bool operator==(const LinkNotFollowed&, const LinkNotFollowed&) = default;
};
// An existing file, another user's, in a directory where someone else may
// have put it for this user to fill.
struct PlantedFileNotWritten {
#line 35 "src/configure/errors.def"
  std::string path; std::string file; std::string directory; std::string shared_by;
#line 183 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"PlantedFileNotWritten", "Unable to write config file {}: the file {} belongs neither to this user nor to root and is in the directory {}, which {}, so it is not written.", false, false};
  auto fields() const { return std::tie(path, file, directory, shared_by); }
  friend bool operator==(const PlantedFileNotWritten&, const PlantedFileNotWritten&) = default;
};
// A file that cannot be replaced whole by a new one as it stands, and is not
// rewritten in place either, which a stopped run would leave cut short:
// `reason` says why and what to do.
struct NotReplaceable {
#line 39 "src/configure/errors.def"
  std::string path; std::string reason;
#line 194 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"NotReplaceable", "Unable to write config file {}: {}.", false, false};
  auto fields() const { return std::tie(path, reason); }
  friend bool operator==(const NotReplaceable&, const NotReplaceable&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::configure::config_read_write_error
#line 41 "src/configure/errors.def"
extern template struct quillon::core::ErrorBodies<quillon::configure::ConfigReadWriteError>;
#line 206 "src/configure/errors.gen.hpp"

namespace quillon::configure::cluster_api_error {

// A case compares by value where its fields do (the comparison is deleted where one does not),
// so that an error over such cases may `same_value`; clang warns of every such deletion.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdefaulted-function-deleted"
#endif
struct EndpointError {
#line 43 "src/configure/errors.def"
  std::string text;
#line 219 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"EndpointError", "Invalid endpoint or region: {}", false, false};
  auto fields() const { return std::tie(text); }
  friend bool operator==(const EndpointError&, const EndpointError&) = default;
};
struct InvalidRequest {
#line 44 "src/configure/errors.def"
  std::string text;
#line 227 "src/configure/errors.gen.hpp"
  static constexpr ::quillon::core::ErrorCase row{"InvalidRequest", "{}", false, false};
  auto fields() const { return std::tie(text); }
  friend bool operator==(const InvalidRequest&, const InvalidRequest&) = default;
};
struct MissingHsms {
  static constexpr ::quillon::core::ErrorCase row{"MissingHsms", "There must be at least one non-deleted hsm in the cluster.", false, false};
  friend bool operator==(const MissingHsms&, const MissingHsms&) = default;
};
struct OperationTimeout {
  static constexpr ::quillon::core::ErrorCase row{"OperationTimeout", "Quillon API call timed out.", false, false};
  friend bool operator==(const OperationTimeout&, const OperationTimeout&) = default;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace quillon::configure::cluster_api_error
namespace quillon::configure {

#line 48 "src/configure/errors.def"
class ClusterApiError : public ::quillon::core::VariantError<ClusterApiError, cluster_api_error::UserError, cluster_api_error::QuillonServiceError, cluster_api_error::DescribeClustersFailure, cluster_api_error::InternalError, cluster_api_error::ResponseError, cluster_api_error::InvalidEndpointUri, cluster_api_error::EndpointError, cluster_api_error::InvalidRequest, cluster_api_error::MissingHsms, cluster_api_error::OperationTimeout> {
#line 249 "src/configure/errors.gen.hpp"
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
}  // namespace quillon::configure
extern template struct quillon::core::ErrorBodies<quillon::configure::ClusterApiError>;

