add_library(quillon_sanitizers INTERFACE)
if(QUILLON_SANITIZE)
  target_compile_options(quillon_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quillon_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
