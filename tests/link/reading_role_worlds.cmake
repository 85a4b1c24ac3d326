# Read by ctest after the link tests are listed: the reading role's worlds
# walk up to a few million states on one thread, and take what that work
# takes on the CPU they get (about 30 s for the largest on a core of its own,
# over 120 s on 2 cores each running a busy loop beside a loaded machine).
# Their limit only ends a hang, so it leaves room for the slowest machine.
foreach(test IN LISTS link_tests_TESTS)
  if(test MATCHES "^Worlds/ReadingRoleOrders\\.")
    set_tests_properties("${test}" PROPERTIES TIMEOUT 900)
  endif()
endforeach()
