add_library(quillon_sanitizers INTERFACE)
# ThreadSanitizer cannot share a program with AddressSanitizer: one or the other.
option(QUILLON_TSAN "Build with ThreadSanitizer instead of the address and undefined-behaviour sanitizers" OFF)
if(QUILLON_TSAN)
  # GCC warns that ThreadSanitizer does not model the fences in the standard
  # library's and Asio's headers; that is a limit of the tool to keep in mind
  # when reading a report, not a fault of ours to fail the build on.
  target_compile_options(quillon_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(quillon_sanitizers INTERFACE -fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang links its runtime into each program statically, and that copy's
    # operator new and delete clash with the ones a wipe test installs; the
    # shared runtime lets the program's own win, as GCC's does.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir OUTPUT_VARIABLE _quillon_sanitizer_runtime_dir
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_link_options(quillon_sanitizers INTERFACE -shared-libsan "LINKER:-rpath,${_quillon_sanitizer_runtime_dir}")
  endif()
elseif(QUILLON_SANITIZE)
  # Five of the undefined-behaviour checks are left out. At -O0 they guard
  # every member access and pointer step with a call and static data: a third
  # of the compile time of a provider file and most of each test program's
  # gigabyte. Null dereferences are caught by AddressSanitizer as faults;
  # object-size needs optimisation to see anything; pointer-overflow and
  # alignment guard pointer arithmetic and casts that the code keeps to a few
  # places over aligned buffers, while bytes from the wire are read by value.
  # vptr checks the dynamic type behind every call and member access on a
  # polymorphic object (7% of the build's CPU); the code converts down its
  # hierarchies only with dynamic_cast, and a call on a freed object is
  # AddressSanitizer's to report.
  target_compile_options(quillon_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize=null,alignment,object-size,pointer-overflow,vptr
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillon_sanitizers INTERFACE -fsanitize=address,undefined)
  # The sanitizers' per-check data holds tens of millions of pointers; in a
  # position-independent program the loader relocates each one at every start
  # (about ten seconds for the provider tests, once per test). Sanitized
  # programs are never shipped, so they are linked at a fixed address instead.
  target_link_options(quillon_sanitizers INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
