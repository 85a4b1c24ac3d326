# Read by ctest after the engine's tests are listed: the fork tests fork a
# sanitized process hundreds of times, at about 65 ms a fork on 2 busy cores
# and several times that when ctest runs many tests on a few cores. Their
# outcome waits on every child, not on a clock; the limit only ends a hang.
foreach(test IN LISTS engine_tests_TESTS)
  if(test MATCHES "^engine\\.Fork")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 900)
  endif()
endforeach()
