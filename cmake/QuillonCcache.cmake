# The compiler cache, shared by every clone of the repository: CI builds in a
# fresh clone in another folder, and its compilations should hit what a local
# build of the same preset stored.
#  * base_dir = the source root: absolute paths below it are hashed (and
#    passed to the compiler) relative to the build directory;
#  * the working directory is not hashed, and debug info and __FILE__ carry
#    paths relative to the source root (-ffile-prefix-map below);
#  * precompiled headers need the pch_defines and time_macros sloppiness; a
#    fresh clone's headers are all newer than the cache's entries, hence the
#    file time sloppiness.
# QUILLON_CCACHE=OFF (or CCACHE_DISABLE=1 in the environment) builds without it.
option(QUILLON_CCACHE "Use ccache when it is installed" ON)
set(_quillon_compile_env ${QUILLON_COMPILER_ENV})
set(_quillon_cache "")
if(QUILLON_CCACHE)
  find_program(QUILLON_CCACHE_PROGRAM ccache)
  if(QUILLON_CCACHE_PROGRAM)
    list(APPEND _quillon_compile_env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1
         "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime,locale")
    set(_quillon_cache "${QUILLON_CCACHE_PROGRAM}")
  endif()
endif()
# The compiler's environment (QuillonCompilerMemory) and the cache in one
# launcher; the linker gets the compiler's environment alone. Both start
# behind cmake/build_slot.sh, which makes a compile or link wait for one of
# the compile slots when a run of scripts/test.sh shares them between the
# builds and tests it runs side by side (QUILLON_BUILD_SLOTS), and starts it
# at once otherwise. It is there in every build, so that the command lines,
# and what ninja and the cache know of them, are the same whether the slots
# are in use or not.
find_program(QUILLON_BASH bash)
set(_quillon_slot "")
if(QUILLON_BASH)
  set(_quillon_slot "${QUILLON_BASH}" "${CMAKE_CURRENT_LIST_DIR}/build_slot.sh")
endif()
foreach(_quillon_lang C CXX)
  if(_quillon_compile_env)
    set(CMAKE_${_quillon_lang}_COMPILER_LAUNCHER ${_quillon_slot} "${CMAKE_COMMAND}" -E env ${_quillon_compile_env}
                                                 ${_quillon_cache})
  elseif(_quillon_slot)
    set(CMAKE_${_quillon_lang}_COMPILER_LAUNCHER ${_quillon_slot})
  endif()
  if(QUILLON_COMPILER_ENV)
    set(CMAKE_${_quillon_lang}_LINKER_LAUNCHER ${_quillon_slot} "${CMAKE_COMMAND}" -E env ${QUILLON_COMPILER_ENV})
  elseif(_quillon_slot)
    set(CMAKE_${_quillon_lang}_LINKER_LAUNCHER ${_quillon_slot})
  endif()
endforeach()

# Relative source paths in debug info, __FILE__ and assertion texts, so that
# objects do not depend on where the clone lives.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
