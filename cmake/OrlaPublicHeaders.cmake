# orla_public_headers(<target> <header> ...): the headers a program includes
# as <orla/NAME.h>. They are installed under include/orla/, and in the build
# tree a forwarding header in <build>/include/orla/ gives the same spelling to
# a project that builds Orla as one of its folders.
function(orla_public_headers target)
  foreach(header ${ARGN})
    get_filename_component(header "${header}" ABSOLUTE)
    get_filename_component(name "${header}" NAME)
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/include/orla/${name}"
      CONTENT "#include \"${header}\"\n")
    install(FILES "${header}" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orla COMPONENT Development)
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
endfunction()
