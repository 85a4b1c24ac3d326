#pragma once
// Shorthands for the many error cases whose one payload is the OpenSSL error
// queue taken at the failure. Used inside a namespace that has
// `using core::ErrorCase;`.

#include "error/inner_error.hpp"
#include "support/openssl/openssl_error.hpp"

#include <string>
#include <tuple>

// The case prints the queue in its text.
#define QUILLON_SSL_CASE(Name, Text, Cause, Retry)                              \
  struct Name {                                                                 \
    ::quillon::support::OpensslErrorQueue errors;                               \
    static constexpr ::quillon::core::ErrorCase row{#Name, Text, Cause, Retry}; \
    auto fields() const { return std::tie(errors); }                            \
  }

// The case keeps the queue but its text does not print it.
#define QUILLON_SSL_CASE_NO_PRINT(Name, Text, Cause, Retry)                     \
  struct Name {                                                                 \
    ::quillon::support::OpensslErrorQueue errors;                               \
    static constexpr ::quillon::core::ErrorCase row{#Name, Text, Cause, Retry}; \
    auto fields() const { return std::tie(errors); }                            \
    std::string text() const { return std::string(row.text); }                  \
  }
