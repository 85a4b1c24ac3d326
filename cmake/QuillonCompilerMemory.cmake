# How the compiler and the linker hold their memory. Most of a build's time is
# the compiler filling a heap of one to two gigabytes per source.

# GCC collects the garbage of its own heap each time the heap has grown by a
# set share since the last collection (at most doubled, from 128 MB); a
# provider source (one to two gigabytes of template instances) spent an eighth
# of its compile time collecting. Letting the heap grow to 512 MB first, then
# fourfold, takes a fifth off the heavy sources for a few hundred megabytes
# more at the peak of each compile.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=400 --param=ggc-min-heapsize=524288)
endif()

# Huge pages for the compiler's and the linker's heaps (see
# compiler_huge_pages.c): QUILLON_COMPILER_ENV holds the environment the
# launchers give them, empty when the option is off or the preload cannot be
# built or loaded here. Nothing that the build produces runs with it.
option(QUILLON_COMPILER_HUGE_PAGES "Run the compiler and the linker with their heaps on transparent huge pages" ON)
set(QUILLON_COMPILER_ENV "")
if(QUILLON_COMPILER_HUGE_PAGES AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_quillon_hp_source "${CMAKE_CURRENT_LIST_DIR}/compiler_huge_pages.c")
  set(_quillon_hp_library "${PROJECT_BINARY_DIR}/quillon_compiler_huge_pages.so")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_quillon_hp_source}")
  if(NOT EXISTS "${_quillon_hp_library}" OR "${_quillon_hp_source}" IS_NEWER_THAN "${_quillon_hp_library}")
    execute_process(
      COMMAND "${CMAKE_C_COMPILER}" -O2 -shared -fPIC -o "${_quillon_hp_library}" "${_quillon_hp_source}" -ldl
      RESULT_VARIABLE _quillon_hp_result OUTPUT_QUIET ERROR_QUIET)
    if(NOT _quillon_hp_result EQUAL 0)
      file(REMOVE "${_quillon_hp_library}")
    endif()
  endif()
  # The dynamic loader only warns about a preload it cannot load, on every
  # process: try it once here instead.
  if(EXISTS "${_quillon_hp_library}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_PRELOAD=${_quillon_hp_library}" "${CMAKE_COMMAND}" -E true
                    RESULT_VARIABLE _quillon_hp_result OUTPUT_QUIET ERROR_VARIABLE _quillon_hp_error)
    if(_quillon_hp_result EQUAL 0 AND _quillon_hp_error STREQUAL "")
      set(QUILLON_COMPILER_ENV "LD_PRELOAD=${_quillon_hp_library}" "GLIBC_TUNABLES=glibc.malloc.hugetlb=1")
    endif()
  endif()
  if(NOT QUILLON_COMPILER_ENV)
    message(STATUS "Compiler heaps on huge pages: not available (${_quillon_hp_library} cannot be built or loaded)")
  endif()
endif()
