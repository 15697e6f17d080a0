# Read by CTest after the discovered tests: the label `shipped_build` marks the tests whose result
# depends on the build having no test seams or no developer tools (tests/shipped_build_suites.txt),
# the ones the shipped build's run keeps; `system_allocator` those whose result depends on the
# allocator (tests/system_allocator_suites.txt), which a build without sanitizers runs as well.
foreach(test_name IN LISTS talvo_tests_TESTS)
  set(labels "")
  if(test_name MATCHES "${TALVO_SHIPPED_BUILD_SUITES}")
    list(APPEND labels shipped_build)
  endif()
  if(test_name MATCHES "${TALVO_SYSTEM_ALLOCATOR_SUITES}")
    list(APPEND labels system_allocator)
  endif()
  if(labels)
    set_tests_properties("${test_name}" PROPERTIES LABELS "${labels}")
  endif()
endforeach()
