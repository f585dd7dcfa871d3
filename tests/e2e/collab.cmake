# Two users meeting through the Memory Server: kolm-memory-server and kolm windows.
kolm_add_test(collab_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/CollabTest.cpp LIBS memoryclient)
target_compile_definitions(collab_e2e_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>")
add_dependencies(collab_e2e_tests kolm kolm-memory-server)
