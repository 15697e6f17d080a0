# Read by CTest after the discovered tests: tests that share one machine-wide resource must
# not run side by side.
foreach(test_name IN LISTS talvo_tests_TESTS)
  if(test_name MATCHES "^(BrowserSignIn|Loopback)" AND NOT TALVO_TEST_SEAMS)
    # A build without test seams signs in on the fixed ports 47821-47824; test builds pick
    # free ports per test process.
    set_tests_properties("${test_name}" PROPERTIES RESOURCE_LOCK sign_in_ports)
  elseif(test_name MATCHES "^(DesktopWindow|GtkWindowHost|PageMotion|WebContext)")
    # Whole WebKit windows are heavy; several at once starve each other of time to paint. On a
    # busy machine one window's test takes over a minute, so the limit is only a safety deadline.
    set_tests_properties("${test_name}" PROPERTIES RESOURCE_LOCK web_view TIMEOUT 300)
  endif()
endforeach()
