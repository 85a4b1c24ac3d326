// The texts of the engine errors, written out by hand: each case's name, the text of its
// row and its answers, as operators and their scripts know them. The tables' own test reads
// rows and code that both come from one `.def`, so it cannot see a row whose text or answers
// changed; this one fails on it, and on a case whose text is pinned nowhere.

#include "tests/core/generated_tables.hpp"

#include <gtest/gtest.h>

namespace quillon::testing {
namespace {

TEST(ErrorTexts, EveryEngineCaseShowsItsPinnedText) {
  check_pinned_texts(
      "engine",
      {
          {"AlreadyInitialized", "Context is already initialized", false, false},
          {"ClusterCount", "Expect exactly one cluster to be provided, but found {} clusters", false, false},
          {"Configuration", "Error when initializing configuration", false, false},
          {"Exiting", "The process is exiting, the engine is not started", false, false},
          {"NotLoaded", "Engine is not loaded by OpenSSL, unable to initialize", false, false},
          {"OpenSession", "{}", false, false},
          {"PinMalformed",
           "Environment variable {} does not have the form user:password (a user name, a colon, then the password)",
           false, false},
          {"PinNotSet", "Environment variable QUILLON_PIN is not set", false, false},
          {"PinNotUtf8", "Environment variable {} is set but is not valid UTF-8", false, false},
          {"Runtime", "Error when initializing the runtime", false, false},
          {"RuntimeNotInitialized", "Runtime is not initialized when creating provider connection", true, true},
          {"SignatureIncomplete", "The signature was unable to be completed", true, true},
          {"UnknownClusterType", "Unknown cluster type '{}'. Supported cluster types: '{}'", false, false},
      });
}

}  // namespace
}  // namespace quillon::testing
