// The texts of the configuration errors, written out by hand: each case's name, the text of its
// row and its answers, as operators and their scripts know them. The tables' own test reads
// rows and code that both come from one `.def`, so it cannot see a row whose text or answers
// changed; this one fails on it, and on a case whose text is pinned nowhere.

#include "tests/core/generated_tables.hpp"

#include <gtest/gtest.h>

namespace quillon::testing {
namespace {

TEST(ErrorTexts, EveryConfigurationCaseShowsItsPinnedText) {
  check_pinned_texts(
      "config", {
                    {"AddressNotCorrectlyFormatted", "Address not correctly formatted: {}.", false, false},
                    {"AddressNotFoundInMap", "Address not found in translation map: {}.", false, false},
                    {"InvalidHostnameProvided", "Invalid hostname provided: {}.", false, false},
                    {"InvalidPortProvided", "Invalid port provided: {}.", false, false},
                    {"InvalidProxyTypeProvided",
                     "Invalid proxy type provided: {}. The valid values are loose, passthrough, strict.", false, false},
                    {"TranslationFailed", "Unable to translate address. Error: {}", false, false},
                });
}

}  // namespace
}  // namespace quillon::testing
