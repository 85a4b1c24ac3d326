#pragma once
// QUILLON_TRY(target, expr): assigns the value of the std::expected `expr` to
// `target`, or returns its error from the enclosing function (as
// std::unexpected). Keeps long field-by-field reply readers flat. Include it
// only in .cpp files.

#define QUILLON_TRY(target, expr)                         \
  do {                                                    \
    auto quillon_try_result = (expr);                     \
    if (!quillon_try_result) {                            \
      return std::unexpected(quillon_try_result.error()); \
    }                                                     \
    target = std::move(*quillon_try_result);              \
  } while (0)
