# Read by CTest after the discovered tests: the label `shipped_build` marks the tests whose result
# depends on the build having no test seams (tests/shipped_build_suites.txt), the ones the shipped
# build's run keeps.
foreach(test_name IN LISTS talvo_tests_TESTS)
  if(test_name MATCHES "${TALVO_SHIPPED_BUILD_SUITES}")
    set_tests_properties("${test_name}" PROPERTIES LABELS shipped_build)
  endif()
endforeach()
