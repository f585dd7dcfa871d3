# Two users over a keyed link: kolm-memory-server with a shared key and kolm windows.
kolm_add_test(keyed_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyedSessionTest.cpp
  LIBS memoryclient)
target_compile_definitions(keyed_e2e_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>")
add_dependencies(keyed_e2e_tests kolm kolm-memory-server)
