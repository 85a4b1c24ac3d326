# Target helpers. Every module is a static library; tests are one program per
# module (or per large area of one).

option(QUILLON_PCH "Precompile the heavy third-party headers of the targets that name them" ON)
set(QUILLON_UNITY_BATCH 8 CACHE STRING "Sources compiled together in one unit (0 or 1: each on its own)")

# quillon_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [PCH <header>...])
# One CMake library per module; include paths are rooted at src/. PCH names
# third-party or standard headers (<boost/asio/...>) that most of the target's
# sources include; they are precompiled once for the target.
function(quillon_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} quillon_warnings quillon_sanitizers)
  quillon_precompile(${name} ${ARG_PCH})
  quillon_unity(${name})
endfunction()

# quillon_precompile(<target> <header>...): precompiled headers, when enabled.
# Only bracketed (system) headers belong here: the generated header then has
# the same text in every clone, which keeps the compiler cache hitting.
function(quillon_precompile target)
  if(QUILLON_PCH AND ARGN)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# quillon_unity(<target>): compiles the target's sources QUILLON_UNITY_BATCH
# at a time, each batch one unit that includes them. Every source parses the
# same standard, Asio and project headers again, which is most of a compile
# once the code it generates is small; four provider sources in one unit take
# a third less CPU than apart, eight a fifth less again (cmake/README.md). A
# target may set a batch of its own (its QUILLON_UNITY_BATCH property). Sources with options or definitions of their own are
# batched only with sources that have the same options, or not at all; a source
# marked SKIP_UNITY_BUILD_INCLUSION (one that must not share a unit, such as a
# test oracle built on the system libcrypto's headers) is compiled on its own.
#
# The batching runs when the target's folder has been read, so it sees the
# source properties set after the target. CMake's own unity build is not used:
# it includes the sources by absolute path, so a fresh clone in another folder
# would miss the compiler cache for every batch. These units name them from
# src/, tools/ or the source root (on the quoted include path of the units
# alone), which reads the same in every clone and keeps __FILE__ what it is
# for a source on its own.
function(quillon_unity target)
  if(QUILLON_UNITY_BATCH GREATER 1)
    # A deferred call reads its arguments when it runs: pass the name as text.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quillon_unity_batch [[${target}]])")
  endif()
endfunction()

function(quillon_unity_batch target)
  # A target may keep a batch of its own (the QUILLON_UNITY_BATCH property).
  get_target_property(batch ${target} QUILLON_UNITY_BATCH)
  if(NOT batch)
    set(batch ${QUILLON_UNITY_BATCH})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(unit_dir "${CMAKE_CURRENT_BINARY_DIR}/unity")
  set(kept "")
  set(keys "")
  foreach(source ${sources})
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    get_source_file_property(options "${path}" COMPILE_OPTIONS)
    get_source_file_property(definitions "${path}" COMPILE_DEFINITIONS)
    get_source_file_property(generated "${path}" GENERATED)
    get_source_file_property(apart "${path}" SKIP_UNITY_BUILD_INCLUSION)
    if(NOT path MATCHES "\\.cpp$" OR definitions OR generated OR apart)
      list(APPEND kept "${source}")
      continue()
    endif()
    if(NOT options)
      set(options "")
    endif()
    # One group per distinct set of options, named by its hash.
    string(MD5 key "${options}")
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(group_${key} "")
      set(options_${key} "${options}")
    endif()
    list(APPEND group_${key} "${path}")
  endforeach()

  # The units name their sources from the narrowest folder that holds them
  # all, which is also the only folder the units add to the quoted include
  # path: a library of src/ cannot reach tests/ through its units.
  set(unit_base "${PROJECT_SOURCE_DIR}")
  foreach(candidate "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tools")
    set(inside TRUE)
    foreach(key ${keys})
      foreach(path ${group_${key}})
        string(FIND "${path}" "${candidate}/" at)
        if(NOT at EQUAL 0)
          set(inside FALSE)
        endif()
      endforeach()
    endforeach()
    if(inside)
      set(unit_base "${candidate}")
      break()
    endif()
  endforeach()

  set(units "")
  foreach(key ${keys})
    list(LENGTH group_${key} count)
    if(count LESS 2)
      list(APPEND kept ${group_${key}})
      continue()
    endif()
    list(SORT group_${key})
    set(content "")
    set(in_unit 0)
    foreach(path ${group_${key}} "")
      if(path)
        file(RELATIVE_PATH relative "${unit_base}" "${path}")
        string(APPEND content "#include \"${relative}\"\n")
        math(EXPR in_unit "${in_unit} + 1")
      endif()
      if(in_unit EQUAL batch OR (NOT path AND in_unit GREATER 0))
        list(LENGTH units index)
        set(unit "${unit_dir}/${target}_${index}.cpp")
        # Written only when its text changes, so configuring again rebuilds nothing.
        file(CONFIGURE OUTPUT "${unit}" CONTENT "${content}" @ONLY)
        # Types of one source's anonymous namespace in another's templates are
        # what a unit of included sources is made of, not a fault in a header.
        set(unit_options ${options_${key}} -iquote "${unit_base}"
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
        set_source_files_properties("${unit}" PROPERTIES COMPILE_OPTIONS "${unit_options}")
        list(APPEND units "${unit}")
        set(content "")
        set(in_unit 0)
      endif()
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
endfunction()

# quillon_collect_targets(<dir> <out>): the targets defined in <dir> and the
# folders below it.
function(quillon_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    quillon_collect_targets("${sub}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The headers every test source includes.
set(QUILLON_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <cstdint> <expected> <memory> <optional> <span> <string>
    <string_view> <vector>)

# The target whose precompiled test headers the programs without headers of
# their own reuse: a test program (an executable's flags, the sanitizers,
# GoogleTest's main) with no test, from one empty source.
function(quillon_test_pch_base)
  if(TARGET quillon_test_pch)
    return()
  endif()
  set(source "${PROJECT_BINARY_DIR}/quillon_test_pch.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "")
  endif()
  add_executable(quillon_test_pch "${source}")
  target_link_libraries(quillon_test_pch PRIVATE GTest::gmock GTest::gtest_main quillon_warnings quillon_sanitizers)
  quillon_precompile(quillon_test_pch ${QUILLON_TEST_PCH})
endfunction()

# quillon_add_test(<name> SOURCES ... DEPS ... [PCH <header>...] [REUSE_PCH <target>]
#                   [TEST_PREFIX <prefix>])
# A test program. Test helpers are included from the source root
# ("tests/link/scripted_stream.hpp"), so a path that reads like a library's
# never finds a test file. Its tests are listed when ctest first runs it (not at build
# time), each then runs as its own process. PCH adds precompiled headers to
# GoogleTest's; REUSE_PCH takes those of another test program built with the
# same headers and flags instead of compiling its own copy. TEST_PREFIX goes
# before every test name, so that `ctest -R <prefix>` selects the program.
function(quillon_add_test name)
  cmake_parse_arguments(ARG "" "REUSE_PCH;TEST_PREFIX" "SOURCES;DEPS;PCH" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main quillon_warnings
                                        quillon_sanitizers)
  if(QUILLON_PCH AND NOT ARG_REUSE_PCH AND NOT ARG_PCH)
    # The programs with GoogleTest's headers alone share one copy of them.
    quillon_test_pch_base()
    set(ARG_REUSE_PCH quillon_test_pch)
  endif()
  if(QUILLON_PCH AND ARG_REUSE_PCH)
    target_precompile_headers(${name} REUSE_FROM ${ARG_REUSE_PCH})
  else()
    quillon_precompile(${name} ${QUILLON_TEST_PCH} ${ARG_PCH})
  endif()
  quillon_unity(${name})
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_TEST_PREFIX}" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
endfunction()

# quillon_add_module_tests(<name> DEPS ... [SOURCES ...] [PCH ...] [OWN_PROCESS <file>...]
#                           [WIPE <file>...])
# The test program of a module: every *_test.cpp beside the calling
# CMakeLists.txt, plus SOURCES (helpers). A file named in OWN_PROCESS changes
# the whole program (replaces operator new, installs a global environment,
# ...) and gets a program of its own, <name>_<file stem>. The files named in
# WIPE watch freed memory for secrets: they share one program, <name>_wipe,
# whose allocation functions tests/common/scan_freed_blocks.cpp replaces (one
# program instead of one each: every sanitized program of a large module is a
# long link and over a gigabyte of disk).
function(quillon_add_module_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH;OWN_PROCESS;WIPE;LEAVE_OUT" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  foreach(file ${ARG_OWN_PROCESS} ${ARG_WIPE} ${ARG_LEAVE_OUT})
    list(REMOVE_ITEM tests "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
  endforeach()
  # The module's other programs share its precompiled headers: the same
  # headers and flags, compiled once (each copy is over 100 MB and seconds).
  quillon_add_test(${name} SOURCES ${tests} ${ARG_SOURCES} DEPS ${ARG_DEPS} PCH ${ARG_PCH})
  foreach(own ${ARG_OWN_PROCESS})
    get_filename_component(stem ${own} NAME_WE)
    quillon_add_test(${name}_${stem} SOURCES ${own} ${ARG_SOURCES} DEPS ${ARG_DEPS} REUSE_PCH ${name})
  endforeach()
  if(ARG_WIPE)
    quillon_add_test(${name}_wipe SOURCES ${ARG_WIPE} "${PROJECT_SOURCE_DIR}/tests/common/scan_freed_blocks.cpp"
                     ${ARG_SOURCES} DEPS ${ARG_DEPS} REUSE_PCH ${name})
  endif()
endfunction()
