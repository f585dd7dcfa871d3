# Two users meeting through the Memory Server: kolm-memory-server and kolm windows.
# The two-minute run over a 64 kbit/s uplink is slow, and so are the claims
# over a 600 ms one-way link (each claim's round trips take seconds there).
kolm_add_test(collab_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/CollabTest.cpp LIBS memoryclient
              SLOW "Collab.OverA64kbitUplink*" "Collab.ClaimsOverA600msOneWayLink*")
target_compile_definitions(collab_e2e_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>")
add_dependencies(collab_e2e_tests kolm kolm-memory-server)
