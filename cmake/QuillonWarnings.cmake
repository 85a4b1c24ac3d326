# Warnings apply to our own targets only (third-party headers come in as SYSTEM).
add_library(quillon_warnings INTERFACE)
target_compile_options(quillon_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wimplicit-fallthrough
  # Null dereferences are clang's check (the tsan and fuzz builds). GCC's acts
  # only when optimising, and GCC 12 then reports Asio's own code (the
  # executor comparison behind any_io_executor for io_context and strand
  # executors, the epoll reactor's thread lookup) in every source that uses
  # Asio: system-header lines with no line of ours on the inlining path, which
  # come in through precompiled headers, and those keep no pragma state, so
  # no pragma can reach them. Its reports in our own code (a case or a kind
  # the code had already checked, read through a pointer) were each reviewed.
  $<$<CXX_COMPILER_ID:Clang>:-Wnull-dereference>
  # GCC 12 false positives: std::variant and std::optional members inside
  # optimised inlined copies reported as maybe-uninitialized, and Asio's
  # coroutine frames (class-specific operator new/delete) reported as
  # mismatched allocation functions once the coroutine is inlined.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-interference-size -Wno-maybe-uninitialized -Wno-mismatched-new-delete>)
if(QUILLON_WERROR)
  target_compile_options(quillon_warnings INTERFACE -Werror)
endif()
