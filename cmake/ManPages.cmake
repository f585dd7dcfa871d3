# A man page for each program, made at build time by help2man from the
# program's own --help and --version, so the two never disagree, with the
# sections --help does not hold (NAME, EXIT STATUS, FILES, EXAMPLES, SEE ALSO,
# a longer DESCRIPTION) from cmake/man/<program>.h2m.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man not found (Debian package help2man); run scripts/setup")
endif()

set(KOLM_MAN_COMPONENT_kolm Programs)
set(KOLM_MAN_COMPONENT_kolm-memory-server MemoryServer)
set(KOLM_MAN_COMPONENT_orla-view Programs)
find_program(KOLM_GZIP gzip REQUIRED)
set(KOLM_MAN_PAGES "")
foreach(program kolm kolm-memory-server orla-view)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  set(include ${PROJECT_SOURCE_DIR}/cmake/man/${program}.h2m)
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
      --include=${include} --output=${page}
      $<TARGET_FILE:${program}>
    # Installed compressed, as Debian keeps man pages.
    COMMAND ${KOLM_GZIP} -9nf --keep ${page}
    DEPENDS ${program} ${include}
    COMMENT "Man page of ${program}"
    VERBATIM)
  list(APPEND KOLM_MAN_PAGES ${page})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${KOLM_MAN_COMPONENT_${program}})
endforeach()
add_custom_target(kolm_man_pages ALL DEPENDS ${KOLM_MAN_PAGES})
# Each page has the usual sections, and its NAME line is up to date.
if(KOLM_TESTS)
  add_test(NAME ManPages.EachHasTheUsualSectionsAndANameOfToday
    COMMAND ${CMAKE_COMMAND} -DPAGES=${PROJECT_BINARY_DIR}/man
      -P ${PROJECT_SOURCE_DIR}/cmake/CheckManPages.cmake)
endif()
