# orla_public_headers(<target> <header> ...): the headers a program includes
# as <orla/NAME.h>. They are installed under include/orla/, each with the
# development files of its library (the install component, one Debian -dev
# package each), and in the build tree a forwarding header in
# <build>/include/orla/ gives the same spelling to a project that builds Orla
# as one of its folders.

# The install component of each library's development files.
set(ORLA_DEV_COMPONENT_orla Development)
set(ORLA_DEV_COMPONENT_memoryclient MemoryClientDevelopment)
set(ORLA_DEV_COMPONENT_kolm_utilities UtilitiesDevelopment)
# The error hook's types and the export macros are Orla's, and the Memory
# Server client's header uses them too: they go with neither library.
set(ORLA_COMMON_HEADERS Orla_Error.h Orla_Export.h)

function(orla_public_headers target)
  foreach(header ${ARGN})
    get_filename_component(header "${header}" ABSOLUTE)
    get_filename_component(name "${header}" NAME)
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/include/orla/${name}"
      CONTENT "#include \"${header}\"\n")
    if(name IN_LIST ORLA_COMMON_HEADERS)
      set(component CommonDevelopment)
    else()
      set(component ${ORLA_DEV_COMPONENT_${target}})
    endif()
    install(FILES "${header}" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orla COMPONENT ${component})
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
endfunction()
