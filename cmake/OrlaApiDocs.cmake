# The API reference: Doxygen over the installed headers into <build>/api/html
# (cmake --build build --target orla_api_docs). Built with everything else
# only when KOLM_API_DOCS is on, so that it stays out of the way of builds
# that do not need it.
option(KOLM_API_DOCS "Make the API reference with the default build target" OFF)
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  return()
endif()
set(ORLA_DOC_HEADERS "")
foreach(header
    toolkit/Orla_Error.h toolkit/Orla_Export.h toolkit/Orla_Matrix.h toolkit/Orla_CObjFromFile.h
    toolkit/Orla_CGeometricObject.h toolkit/Orla_C3DSLoader3.h toolkit/Orla_CAssimpLoader.h
    toolkit/Orla_Material.h toolkit/Orla_ModelFormats.h toolkit/Orla_Scene.h
    toolkit/Orla_View.h texture/GLTexture.h texture/Jpegfile.h platform/Resources.h
    app/Utilities.h net/MemoryProtocol.h net/MemoryClient.h)
  string(APPEND ORLA_DOC_HEADERS " \"${PROJECT_SOURCE_DIR}/${header}\"")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
if(KOLM_API_DOCS)
  set(_orla_docs_all ALL)
endif()
add_custom_target(orla_api_docs ${_orla_docs_all}
  COMMAND ${DOXYGEN_EXECUTABLE} ${PROJECT_BINARY_DIR}/Doxyfile
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "API reference in ${PROJECT_BINARY_DIR}/api/html"
  VERBATIM)
unset(_orla_docs_all)
