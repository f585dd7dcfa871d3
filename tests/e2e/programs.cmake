# What every program says about itself: --version, --help, and the man pages made from them.
kolm_add_test(program_info_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramInfoTest.cpp
              LIBS kolm_version)
target_compile_definitions(program_info_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>"
  ORLA_VIEW="$<TARGET_FILE:orla-view>"
  KOLM_MAN_DIR="${PROJECT_BINARY_DIR}/man")
add_dependencies(program_info_tests kolm kolm-memory-server orla-view kolm_man_pages)
