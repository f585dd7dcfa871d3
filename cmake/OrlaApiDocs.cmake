# The API reference: Doxygen over the installed headers into <build>/api/html
# (cmake --build build --target orla_api_docs), with the main page of
# cmake/OrlaMainPage.dox and its first program taken from
# examples/consumer/consumer.cpp. Every declaration must be documented: a
# warning fails the target, except in the headers of ORLA_API_DOCS_PENDING
# (listed, not fatal). Built with everything else only when KOLM_API_DOCS is
# on (scripts/package does it for the liborla-doc package), so that it stays
# out of the way of builds that do not need it.
option(KOLM_API_DOCS "Make the API reference with the default build target" OFF)
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  if(KOLM_API_DOCS)
    message(FATAL_ERROR "KOLM_API_DOCS needs Doxygen (Debian package doxygen); run scripts/setup package")
  endif()
  return()
endif()
set(ORLA_API_DOCS_PENDING ""
  CACHE STRING "Headers whose undocumented declarations are listed but do not fail the reference")
set(ORLA_DOC_HEADERS " \"${PROJECT_SOURCE_DIR}/cmake/OrlaMainPage.dox\"")
foreach(header
    toolkit/Orla_Error.h toolkit/Orla_Export.h toolkit/Orla_Matrix.h toolkit/Orla_CObjFromFile.h
    toolkit/Orla_CGeometricObject.h toolkit/Orla_C3DSLoader3.h toolkit/Orla_CAssimpLoader.h
    toolkit/Orla_Material.h toolkit/Orla_ModelFormats.h toolkit/Orla_Scene.h
    toolkit/Orla_View.h toolkit/Orla_Pick.h toolkit/Orla_SceneFiles.h texture/GLTexture.h texture/Jpegfile.h platform/Resources.h
    app/Utilities.h net/MemoryProtocol.h net/MemoryClient.h)
  string(APPEND ORLA_DOC_HEADERS " \"${PROJECT_SOURCE_DIR}/${header}\"")
endforeach()
string(APPEND ORLA_DOC_HEADERS " \"${PROJECT_BINARY_DIR}/include/orla/Orla_Version.h\"")
set(ORLA_DOC_EXAMPLES "${PROJECT_SOURCE_DIR}/examples/consumer")
set(ORLA_DOC_WARNINGS ${PROJECT_BINARY_DIR}/api/warnings.log)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
if(KOLM_API_DOCS)
  set(_orla_docs_all ALL)
endif()
add_custom_target(orla_api_docs ${_orla_docs_all}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/api
  COMMAND ${DOXYGEN_EXECUTABLE} ${PROJECT_BINARY_DIR}/Doxyfile
  COMMAND ${CMAKE_COMMAND} -DWARNINGS=${ORLA_DOC_WARNINGS} "-DPENDING=${ORLA_API_DOCS_PENDING}"
    -P ${CMAKE_CURRENT_LIST_DIR}/CheckApiDocs.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "API reference in ${PROJECT_BINARY_DIR}/api/html"
  VERBATIM)
unset(_orla_docs_all)

# The liborla-doc package (KolmDebian.cmake). Under /usr the pages use
# Debian's jQuery (package libjs-jquery) instead of Doxygen's copy.
if(KOLM_API_DOCS)
  set(ORLA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/liborla-doc)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    install(DIRECTORY ${PROJECT_BINARY_DIR}/api/html DESTINATION ${ORLA_DOC_DIR}
      COMPONENT Documentation PATTERN jquery.js EXCLUDE)
    install(CODE "file(CREATE_LINK ../../../javascript/jquery/jquery.js
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ORLA_DOC_DIR}/html/jquery.js\" SYMBOLIC)"
      COMPONENT Documentation)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/liborla-doc.doc-base
      ${PROJECT_BINARY_DIR}/debian/liborla-doc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/debian/liborla-doc
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc-base COMPONENT Documentation)
  else()
    install(DIRECTORY ${PROJECT_BINARY_DIR}/api/html DESTINATION ${ORLA_DOC_DIR}
      COMPONENT Documentation)
  endif()
endif()
