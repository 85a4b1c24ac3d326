# Warnings apply to our own targets only (third-party headers come in as SYSTEM).
add_library(quillon_warnings INTERFACE)
target_compile_options(quillon_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  # GCC 12 reports std::variant and std::optional members inside optimised
  # inlined copies as maybe-uninitialized; the reports are false positives.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-interference-size -Wno-maybe-uninitialized>)
