# Another user drawn over poor links: kolm-memory-server, the link emulator, a
# scripted partner and a kolm window. The slow uplinks run a minute and more.
add_executable(link_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/LinkSmoothingTest.cpp)
target_link_libraries(link_e2e_tests PRIVATE GTest::gtest_main kolm_testsupport memoryclient)
target_compile_definitions(link_e2e_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>")
add_dependencies(link_e2e_tests kolm kolm-memory-server)
gtest_discover_tests(link_e2e_tests
  TEST_FILTER "-LinkSmoothing.SlowUplinks*"
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 180 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
gtest_discover_tests(link_e2e_tests
  TEST_FILTER "LinkSmoothing.SlowUplinks*"
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 LABELS slow SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
