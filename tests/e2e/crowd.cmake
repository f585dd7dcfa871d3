# Eight users in one world: kolm-memory-server and eight kolm windows under one X
# server. The two cases hold eight windows each, so they take turns, with time to spare.
add_executable(crowd_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/CrowdTest.cpp)
target_link_libraries(crowd_e2e_tests PRIVATE GTest::gtest_main kolm_testsupport memoryclient)
target_compile_definitions(crowd_e2e_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>")
add_dependencies(crowd_e2e_tests kolm kolm-memory-server)
gtest_discover_tests(crowd_e2e_tests
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 RESOURCE_LOCK kolm_crowd SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
