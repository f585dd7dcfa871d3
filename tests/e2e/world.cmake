# Shared objects: the post and the objects of world files, carried by one user
# at a time, seen by every copy. Twenty rounds over a slow link are slow.
kolm_add_test(world_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/WorldTest.cpp LIBS memoryclient
              SLOW "World.PressingPTogether*")
target_compile_definitions(world_e2e_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>")
add_dependencies(world_e2e_tests kolm kolm-memory-server)
