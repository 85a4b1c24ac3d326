#pragma once
// A region in which GCC's warnings about memory accesses are off, for GCC
// 12's false positives on the standard library's vector and string code once
// it is inlined at -O2: a range insert into a vector that must grow read as
// writing or reading past the old block, a string built by `+` read as
// copying past its object. The four warnings report the same access by
// different passes, so silencing one alone lets the next report it. Each use
// says why its region is such a case. Other compilers see nothing.
//
//   QUILLON_GCC_ACCESS_WARNINGS_OFF
//   ...
//   QUILLON_GCC_ACCESS_WARNINGS_ON

#if defined(__GNUC__) && !defined(__clang__)
#define QUILLON_GCC_ACCESS_WARNINGS_OFF                                               \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"") \
      _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                       \
          _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define QUILLON_GCC_ACCESS_WARNINGS_ON _Pragma("GCC diagnostic pop")
#else
#define QUILLON_GCC_ACCESS_WARNINGS_OFF
#define QUILLON_GCC_ACCESS_WARNINGS_ON
#endif
