# Warnings apply to our own targets only (third-party headers come in as SYSTEM).
add_library(quillon_warnings INTERFACE)
target_compile_options(quillon_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  # GCC 12 false positives: std::variant and std::optional members inside
  # optimised inlined copies reported as maybe-uninitialized, and Asio's
  # coroutine frames (class-specific operator new/delete) reported as
  # mismatched allocation functions once the coroutine is inlined.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-interference-size -Wno-maybe-uninitialized -Wno-mismatched-new-delete>)
if(QUILLON_WERROR)
  target_compile_options(quillon_warnings INTERFACE -Werror)
endif()
