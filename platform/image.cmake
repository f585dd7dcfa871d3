# Image stand-ins: our BMP reader, the lookup of embedded resources, the
# case-blind file lookup and the fatal-message line (object library
# kolm_platform_image).

# kolm_embed_resources lives in cmake/OrlaResources.cmake, which the installed
# CMake package offers too.
include(${PROJECT_SOURCE_DIR}/cmake/OrlaResources.cmake)

add_library(kolm_platform_image OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/BmpReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileNameCase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FatalMessage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Resources.cpp
)
target_include_directories(kolm_platform_image PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The stand-ins print through the toolkit's message channel (Orla_Error.h).
target_include_directories(kolm_platform_image PRIVATE ${PROJECT_SOURCE_DIR}/toolkit)
# Only the resource table is seen from outside a shared Orla: the resources a
# program embeds register with it.
set_target_properties(kolm_platform_image PROPERTIES CXX_VISIBILITY_PRESET hidden)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Resources.cpp
  PROPERTIES COMPILE_OPTIONS -fvisibility=default)
# Our own sources use only the prefixed names, never the compatibility ones.
target_compile_definitions(kolm_platform_image PRIVATE ORLA_NO_COMPAT_NAMES)
