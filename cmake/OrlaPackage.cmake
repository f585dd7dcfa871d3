# The installed Orla: libraries, the CMake packages and the pkg-config files.
# Each library keeps its development files apart (one Debian -dev package
# each), so that a program of the Memory Server client needs neither OpenGL
# nor the toolkit:
#   find_package(Orla)             Orla::orla (and, when they are installed,
#                                  Orla::memoryclient and Orla::utilities), orla.pc
#   find_package(KolmMemoryClient) Orla::memoryclient, kolm-memoryclient.pc
#   find_package(KolmUtilities)    Orla::utilities, kolm-utilities.pc
include(CMakePackageConfigHelpers)

set(ORLA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orla)
set(ORLA_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/orla/examples)

# One run-time component per shared library, one development component per
# library (OrlaPublicHeaders.cmake names them), one CMake package each.
foreach(library orla:Orla:Orla memoryclient:MemoryClient:KolmMemoryClient
    kolm_utilities:Utilities:KolmUtilities)
  string(REPLACE ":" ";" library "${library}")
  list(GET library 0 target)
  list(GET library 1 component)
  list(GET library 2 package)
  set(development ${ORLA_DEV_COMPONENT_${target}})
  install(TARGETS ${target} EXPORT ${package}Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${development}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
      NAMELINK_COMPONENT ${development}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  install(EXPORT ${package}Targets NAMESPACE Orla::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${package} COMPONENT ${development})
  configure_package_config_file(cmake/${package}Config.cmake.in
    ${PROJECT_BINARY_DIR}/${package}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${package}
    PATH_VARS ORLA_EXAMPLES_DIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES
    ${PROJECT_BINARY_DIR}/${package}Config.cmake
    ${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${package} COMPONENT ${development})
endforeach()
install(FILES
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
foreach(pc orla:orla kolm-memoryclient:memoryclient kolm-utilities:kolm_utilities)
  string(REPLACE ":" ";" pc "${pc}")
  list(GET pc 1 target)
  list(GET pc 0 pc)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${ORLA_DEV_COMPONENT_${target}})
endforeach()

# A plain install (libraries only, as a project's folder) names its licence;
# the Debian packages carry their copyright files instead.
if(NOT KOLM_BUILD_PROGRAMS)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orla
    COMPONENT Orla)
endif()
