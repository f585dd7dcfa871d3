# Run by cpack after the Debian packages are made (CPACK_POST_BUILD_SCRIPTS),
# on each package:
# - takes out the maintainer scripts that CPack writes only to call ldconfig,
#   which the packages' ldconfig trigger does instead;
# - adds the Multi-Arch field, which CPack does not write;
# - gives each library package its symbols file, made by dpkg-gensymbols from
#   the library it holds, every symbol at this version, with the -dev package
#   a program builds against named.
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(DPKG_GENSYMBOLS dpkg-gensymbols REQUIRED)
foreach(package ${CPACK_PACKAGE_FILES})
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} --raw-extract "${package}" "${tree}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX MATCH "Package: ([^\n]+)" name "${control}")
  set(name "${CMAKE_MATCH_1}")

  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      # Only a script that does nothing but call ldconfig goes.
      string(REGEX REPLACE "#[^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n|[ \t\n]" "" rest "${text}")
      if(rest STREQUAL "")
        file(REMOVE "${path}")
      endif()
    endif()
  endforeach()

  set(multiarch "")
  if(name IN_LIST CPACK_KOLM_DEB_MULTIARCH_SAME)
    set(multiarch same)
  elseif(name IN_LIST CPACK_KOLM_DEB_MULTIARCH_FOREIGN)
    set(multiarch foreign)
  endif()
  if(multiarch AND NOT control MATCHES "Multi-Arch:")
    string(REGEX REPLACE "(Architecture: [^\n]+\n)" "\\1Multi-Arch: ${multiarch}\n" control
      "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()

  foreach(library ${CPACK_KOLM_DEB_LIBRARIES})
    string(REPLACE ":" ";" library "${library}")
    list(GET library 0 library_package)
    list(GET library 1 dev_package)
    if(NOT name STREQUAL library_package)
      continue()
    endif()
    file(GLOB_RECURSE objects LIST_DIRECTORIES false "${tree}/usr/lib/*.so.*")
    list(FILTER objects EXCLUDE REGEX "\\.so\\.[0-9]+$")
    set(arguments "")
    foreach(object ${objects})
      list(APPEND arguments "-e${object}")
    endforeach()
    execute_process(COMMAND ${DPKG_GENSYMBOLS} -q -p${name} -P${tree} -v${CPACK_KOLM_DEB_VERSION}
        ${arguments} -O${tree}/DEBIAN/symbols
      COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${tree}/DEBIAN/symbols" symbols)
    string(FIND "${symbols}" "\n" header_end)
    math(EXPR header_end "${header_end} + 1")
    string(SUBSTRING "${symbols}" 0 ${header_end} header)
    string(SUBSTRING "${symbols}" ${header_end} -1 entries)
    set(symbols "${header}* Build-Depends-Package: ${dev_package}\n${entries}")
    file(WRITE "${tree}/DEBIAN/symbols" "${symbols}")
    file(CHMOD "${tree}/DEBIAN/symbols" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endforeach()

  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
