# Every avatar's hand and pointer, turned as its user turned them, and what that costs on the wire.
kolm_add_test(hands_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/HandsTest.cpp
              LIBS memoryclient kolm_comm orla)
target_compile_definitions(hands_e2e_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>")
add_dependencies(hands_e2e_tests kolm kolm-memory-server)
