# The installed Orla: libraries, the CMake package (find_package(Orla) gives
# Orla::orla, Orla::memoryclient and Orla::utilities) and the pkg-config files
# orla.pc, kolm-memoryclient.pc and kolm-utilities.pc.
include(CMakePackageConfigHelpers)

set(ORLA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orla)
set(ORLA_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/orla/examples)

# One component per shared library, one Debian package each (KolmDebian.cmake).
foreach(library orla:Orla memoryclient:MemoryClient kolm_utilities:Utilities)
  string(REPLACE ":" ";" library "${library}")
  list(GET library 0 target)
  list(GET library 1 component)
  install(TARGETS ${target} EXPORT OrlaTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
      NAMELINK_COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endforeach()
install(EXPORT OrlaTargets NAMESPACE Orla:: DESTINATION ${ORLA_CMAKE_DIR}
  COMPONENT Development)

configure_package_config_file(cmake/OrlaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrlaConfig.cmake
  INSTALL_DESTINATION ${ORLA_CMAKE_DIR}
  PATH_VARS ORLA_EXAMPLES_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrlaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/OrlaConfig.cmake
  ${PROJECT_BINARY_DIR}/OrlaConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/OrlaDependencies.cmake
  ${PROJECT_SOURCE_DIR}/cmake/OrlaResources.cmake
  DESTINATION ${ORLA_CMAKE_DIR} COMPONENT Development)

# A static library needs its dependencies on the consumer's link line; a
# shared one only with --static. OpenGL is part of the interface either way.
if(BUILD_SHARED_LIBS)
  set(ORLA_PC_JPEG "\nRequires.private: libjpeg libpng")
  set(ORLA_PC_3DS "\nLibs.private: -l3ds -lassimp")
  set(ORLA_PC_X11 "\nRequires.private: x11 xrandr")
  set(ORLA_PC_SSL "\nRequires.private: libssl libcrypto")
else()
  set(ORLA_PC_JPEG " libjpeg libpng")
  set(ORLA_PC_3DS " -l3ds -lassimp")
  set(ORLA_PC_X11 " x11 xrandr")
  set(ORLA_PC_SSL "\nRequires: libssl libcrypto")
endif()
# Relative to the file's own place, so that an install under another prefix
# (cmake --install --prefix DIR) is found as it lies; /usr stays literal.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ORLA_PC_PREFIX "/usr")
else()
  file(RELATIVE_PATH ORLA_PC_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
  string(REGEX REPLACE "/$" "" ORLA_PC_PREFIX "\${pcfiledir}/${ORLA_PC_PREFIX}")
endif()
foreach(pc orla kolm-memoryclient kolm-utilities)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
endforeach()

# A plain install (libraries only, as a project's folder) names its licence;
# the Debian packages carry their copyright files instead.
if(NOT KOLM_BUILD_PROGRAMS)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orla
    COMPONENT Orla)
endif()
