# What every program says about itself: --version, --help, and the man pages
# made from them; the benchmarks and the example maker keep the same rules.
kolm_add_test(program_info_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProgramInfoTest.cpp
              LIBS kolm_version)
target_compile_definitions(program_info_tests PRIVATE
  KOLM_BINARY="$<TARGET_FILE:kolm>"
  MEMORY_SERVER="$<TARGET_FILE:kolm-memory-server>"
  ORLA_VIEW="$<TARGET_FILE:orla-view>"
  ORLA_MAKE_EXAMPLES="$<TARGET_FILE:orla-make-examples>"
  KOLM_LINK_BENCH="$<TARGET_FILE:kolm_link_bench>"
  KOLM_CROWD_BENCH="$<TARGET_FILE:kolm_crowd_bench>"
  KOLM_WORLD_BENCH="$<TARGET_FILE:kolm_world_bench>"
  MODEL_BENCH="$<TARGET_FILE:model_bench>"
  KOLM_MAN_DIR="${PROJECT_BINARY_DIR}/man")
add_dependencies(program_info_tests kolm kolm-memory-server orla-view kolm_man_pages
                 orla-make-examples kolm_link_bench kolm_crowd_bench kolm_world_bench model_bench)
# bench/ comes after tests/ and makes these two only in some builds: the same
# conditions here.
if(NOT KOLM_SANITIZE)
  target_compile_definitions(program_info_tests PRIVATE JPEG_BENCH="$<TARGET_FILE:jpeg_bench>")
  add_dependencies(program_info_tests jpeg_bench)
endif()
find_package(benchmark QUIET)
if(benchmark_FOUND)
  target_compile_definitions(program_info_tests PRIVATE
    MEMORY_BENCH="$<TARGET_FILE:memory_bench>")
  add_dependencies(program_info_tests memory_bench)
endif()
