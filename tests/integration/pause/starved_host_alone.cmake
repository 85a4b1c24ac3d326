# Read by ctest after the paused hosts' tests are listed. The starved host's
# test makes its own starvation (the host stopped 90 ms of every 100 ms) and
# then judges that the host is itself again: other tests beside it on a few
# cores starve its host and the simulator further after the stretch, which is
# no shape of the test's, so it runs with no other test beside it.
foreach(test IN LISTS integration_paused_host_test_TESTS)
  if(test MATCHES "^StarvedHost\\.")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
