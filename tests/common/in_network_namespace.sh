#!/usr/bin/env bash
# A test's command in a network namespace of its own (in_network_namespace of
# scripts/host-program-env.sh, which says when and why none can be made):
#   in_network_namespace.sh COMMAND ARGS...
# CMake's quillon_add_test_in_network_namespace runs a test so.
source "$(dirname "$0")/../../scripts/host-program-env.sh"
in_network_namespace "$@"
