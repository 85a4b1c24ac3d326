add_library(quillon_sanitizers INTERFACE)
# ThreadSanitizer cannot share a program with AddressSanitizer: one or the other.
option(QUILLON_TSAN "Build with ThreadSanitizer instead of the address and undefined-behaviour sanitizers" OFF)
if(QUILLON_TSAN)
  target_compile_options(quillon_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quillon_sanitizers INTERFACE -fsanitize=thread)
elseif(QUILLON_SANITIZE)
  target_compile_options(quillon_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillon_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
