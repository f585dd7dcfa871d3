# Kolm alone, driven as a user drives it: keys in, eye lines and pixels out.
kolm_add_test(kolm_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/KolmTest.cpp)
target_compile_definitions(kolm_e2e_tests PRIVATE KOLM_BINARY="$<TARGET_FILE:kolm>")
add_dependencies(kolm_e2e_tests kolm)
