// The texts of the configure tool errors, written out by hand: each case's name, the text of its
// row and its answers, as operators and their scripts know them. The tables' own test reads
// rows and code that both come from one `.def`, so it cannot see a row whose text or answers
// changed; this one fails on it, and on a case whose text is pinned nowhere.

#include "tests/core/generated_tables.hpp"

#include <gtest/gtest.h>

namespace quillon::testing {
namespace {

// The rows are a second, handwritten copy of the wording, so a deliberate change to a text has to
// be made in the `.def` and again here. They hold the templates with their placeholders unfilled,
// which makes the quotes, spaces and full stops around a `{}` part of what is pinned: `'{}'` for
// CommonApiError puts its value in quotes, while a bare `{}`, as for InternalError, adds no words
// of its own. Both answers are false in every row. The rows are sorted by case name, which makes a
// missing or doubled case easy to spot.
TEST(ErrorTexts, EveryConfigureToolCaseShowsItsPinnedText) {
  // Neighbouring string literals are joined with nothing between them, so the space before a
  // closing quote matters: without it Ambiguous would read "blockspresent.". DirectoryMissing
  // numbers its placeholders because the directory appears twice: with /etc/q/q.cfg and /etc/q,
  // {0} is the file and both {1} become /etc/q, the second inside the mkdir command.
  // OtherOpenFailure has no space before its `{}`, so a value that is not empty must bring its own
  // separator. FallbackRegion begins with a placeholder, so its first value stands in front of the
  // sentence about the region.
  check_pinned_texts(
      "configure",
      {
          {"AccessDenied", "Unable to access config file {}: {}.", false, false},
          {"Ambiguous",
           "Cannot apply command to config at {}. Arguments are ambiguous as there are multiple cluster blocks "
           "present.",
           false, false},
          {"CannotSerialise",
           "Unable to write config JSON to {}. Caused by: Unable to convert updated config to string.", false, false},
          {"CannotWrite", "Unable to write updated config to config file {}: {}.", false, false},
          {"CommonApiError", "'{}'", false, false},
          {"ConflictingValues", "Config has conflicting values {} and {} in the JSON.", false, false},
          {"DescribeClustersFailure", "{}", false, false},
          {"DirectoryMissing",
           "Unable to find config file {0}: the directory {1} does not exist; create it (mkdir -p {1})", false, false},
          {"DoesNotFitModel",
           "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data structure.",
           false, false},
          {"EndpointError", "Invalid endpoint or region: {}", false, false},
          {"FallbackRegion",
           "{} No region was given (--region) or found (YWK_REGION, YWK_DEFAULT_REGION, the profile's region, the "
           "instance metadata), so {} was used.",
           false, false},
          {"FileDoesNotFitModel",
           "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data structure. "
           "The file {} {}.",
           false, false},
          {"FileNotFound", "Unable to find config file {}", false, false},
          {"InternalError", "{}", false, false},
          {"InvalidEndpointUri",
           "Endpoint {} is an invalid URI. Please supply a valid endpoint argument to the script.", false, false},
          {"InvalidRequest", "{}", false, false},
          {"LinkNotFollowed",
           "Unable to write config file {}: the symbolic link {} belongs neither to this user nor to root and is in "
           "the directory {}, which {}, so it is not followed.",
           false, false},
          {"MissingHsms", "There must be at least one non-deleted hsm in the cluster.", false, false},
          {"MultipleClusters", "Expected only one cluster but received {}.", false, false},
          {"NoSuchCluster", "Unable to find '{}' in '{}'. Verify the cluster id and the region.", false, false},
          {"NotReplaceable", "Unable to write config file {}: {}.", false, false},
          {"OperationTimeout", "Quillon API call timed out.", false, false},
          {"OtherOpenFailure", "Unable to parse JSON in the config file.{}", false, false},
          {"ParametersRequired", "Configure tool requires parameters {} to be passed in.", false, false},
          {"PlantedFileNotWritten",
           "Unable to write config file {}: the file {} belongs neither to this user nor to root and is in the "
           "directory {}, which {}, so it is not written.",
           false, false},
          {"ProxyMapMissing", "Configure tool requires parameters proxies to be passed in.", false, false},
          {"QuillonServiceError", "{}", false, false},
          {"ResponseError", "{}", false, false},
          {"UserError", "{}", false, false},
          {"ValidationFailed", "Config Validation Error: {}", false, false},
          {"ValuesMissing", "Config is missing some of the values in the JSON.", false, false},
      });
}

}  // namespace
}  // namespace quillon::testing
