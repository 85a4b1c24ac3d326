#pragma once
// What a test does when an outside oracle it compares against (a package of
// published vectors, an npm module, an interpreter) is not on this machine.
// Builds configured with QUILLON_REQUIRE_ORACLES (the ci preset, whose
// machines get every oracle from scripts/install-deps.sh) fail the test, so a
// run can never pass without having checked anything; other builds skip it
// with the reason, which the summary shows.

#include <gtest/gtest.h>

// Also for a capability of the machine a test needs (memory locking).
// A statement that ends the test: `if (missing) QUILLON_ORACLE_MISSING() << what;`
#ifdef QUILLON_REQUIRE_ORACLES
#define QUILLON_ORACLE_MISSING() FAIL() << "required by this build (QUILLON_REQUIRE_ORACLES), missing: "
#else
#define QUILLON_ORACLE_MISSING() GTEST_SKIP() << "missing oracle: "
#endif
