# The Debian packages: cpack -G DEB in a build configured with
# CMAKE_INSTALL_PREFIX=/usr and shared libraries (scripts/package does it)
# makes one package per install component, as Debian ships libraries:
#   liborla1               Orla (liborla.so.1)
#   libkolm-memoryclient1  the Memory Server client (libkolm-memoryclient.so.1)
#   libkolm-utilities1     the window utilities (libkolm-utilities.so.1)
#   liborla-dev            headers, CMake package, pkg-config files, examples
#   kolm                   kolm and orla-view with their man pages
#   kolm-memory-server     the Memory Server, its man page and systemd unit
# Each holds its copyright and changelog; lintian finds no error or warning.
set(KOLM_DEB_MAINTAINER "Kolm developers <kolm@kolm.invalid>"
  CACHE STRING "Maintainer of the Debian packages, with an address that receives mail")

set(KOLM_DEB_PACKAGES liborla1 libkolm-memoryclient1 libkolm-utilities1 liborla-dev kolm
  kolm-memory-server)
# The install component of each package.
set(KOLM_DEB_COMPONENT_liborla1 Orla)
set(KOLM_DEB_COMPONENT_libkolm-memoryclient1 MemoryClient)
set(KOLM_DEB_COMPONENT_libkolm-utilities1 Utilities)
set(KOLM_DEB_COMPONENT_liborla-dev Development)
set(KOLM_DEB_COMPONENT_kolm Programs)
set(KOLM_DEB_COMPONENT_kolm-memory-server MemoryServer)

configure_file(${PROJECT_SOURCE_DIR}/server/kolm-memory-server.service.in
  ${PROJECT_BINARY_DIR}/kolm-memory-server.service @ONLY)
# Debian keeps system units in /lib; under another prefix the unit stays inside it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KOLM_SYSTEMD_UNIT_DIR /lib/systemd/system)
else()
  set(KOLM_SYSTEMD_UNIT_DIR lib/systemd/system)
endif()
install(FILES ${PROJECT_BINARY_DIR}/kolm-memory-server.service
  DESTINATION ${KOLM_SYSTEMD_UNIT_DIR} COMPONENT MemoryServer)
# A commented drop-in that serves other machines with the key, to copy.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/network.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kolm-memory-server/examples COMPONENT MemoryServer)
# The unit as packaged, and with that drop-in, is exposed at most 2.0 by
# systemd-analyze's measure.
find_program(KOLM_SYSTEMD_ANALYZE systemd-analyze)
if(KOLM_TESTS AND KOLM_SYSTEMD_ANALYZE)
  add_test(NAME MemoryServerUnit.ExposedAtMostTwoAsPackagedAndWithTheNetworkDropIn
    COMMAND ${CMAKE_COMMAND} -DANALYZE=${KOLM_SYSTEMD_ANALYZE}
      -DUNIT=${PROJECT_BINARY_DIR}/kolm-memory-server.service
      -DDROPIN=${PROJECT_SOURCE_DIR}/cmake/debian/network.conf
      -DWORK=${PROJECT_BINARY_DIR}/unit-exposure -P ${PROJECT_SOURCE_DIR}/cmake/CheckUnitExposure.cmake)
endif()

# Every package's copyright and changelog, compressed as Debian does (gzip -9n).
find_program(KOLM_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND ${KOLM_GZIP} -9nf --keep ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(kolm_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
foreach(package ${KOLM_DEB_PACKAGES})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${KOLM_DEB_COMPONENT_${package}})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Orla MemoryClient Utilities Development Programs MemoryServer)
set(CPACK_PACKAGE_NAME kolm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kolm developers")
set(CPACK_PACKAGE_CONTACT "${KOLM_DEB_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Run-time dependencies come from the shared libraries the programs really
# use; our own libraries are found in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${PROJECT_BINARY_DIR}/toolkit ${PROJECT_BINARY_DIR}/net ${PROJECT_BINARY_DIR}/app)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(_kolm_same "(= ${PROJECT_VERSION})")
set(_kolm_later "(>= ${PROJECT_VERSION})")
foreach(package ${KOLM_DEB_PACKAGES})
  string(TOUPPER "${KOLM_DEB_COMPONENT_${package}}" component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${component}_FILE_NAME DEB-DEFAULT)
endforeach()

foreach(component ORLA MEMORYCLIENT UTILITIES)
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION libs)
  # The library packages let dpkg's trigger run ldconfig, as Debian's own do.
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
endforeach()
set(CPACK_DEBIAN_ORLA_DESCRIPTION "Orla scene-graph toolkit: shared library
Orla keeps the objects of a 3D world in one tree and draws them with
OpenGL: matrices, transforms in another object's axes, point mapping,
3DS, glTF, OBJ, PLY, STL, COLLADA and FBX models, scene files and
BMP/TGA/JPEG/PNG textures.
.
This package holds the shared library liborla.so.1.")
set(CPACK_DEBIAN_MEMORYCLIENT_DESCRIPTION "client library of the Kolm Memory Server
The Memory Server holds one block of shared memory and answers fixed
76-byte records over TCP (plain, or TLS 1.3 with a shared key or a
certificate) and UDP; this library connects to it and reads and writes its
block.
.
This package holds the shared library libkolm-memoryclient.so.1.")
set(CPACK_DEBIAN_UTILITIES_DESCRIPTION "window and display utilities for GLUT programs
Window titles, the window border, display modes, colours, an orthographic
reshape handler and keypad-style keyboard handlers for programs on GLUT.
.
This package holds the shared library libkolm-utilities.so.1.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# What the headers include, and what the CMake package and the pkg-config
# files look for, must be there to build on them.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "liborla1 ${_kolm_same}, libkolm-memoryclient1 ${_kolm_same}, libkolm-utilities1 ${_kolm_same}, lib3ds-dev, libassimp-dev, libjpeg-dev, libpng-dev, libgl-dev, libglu1-mesa-dev, freeglut3-dev, libx11-dev, libxrandr-dev, libssl-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "cmake, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Orla scene-graph toolkit: development files
Orla keeps the objects of a 3D world in one tree and draws them with
OpenGL: matrices, transforms in another object's axes, point mapping,
3DS, glTF, OBJ, PLY, STL, COLLADA and FBX models, scene files and
BMP/TGA/JPEG/PNG textures.
.
This package holds the headers of Orla, of the Memory Server client and of
the window utilities, their CMake package (find_package(Orla)) and
pkg-config files, and examples: a room of 3DS models and a whole program.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS
  "liborla1 ${_kolm_later}, libkolm-memoryclient1 ${_kolm_later}, libkolm-utilities1 ${_kolm_later}")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "kolm-memory-server")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "two-user collaborative virtual environment
Kolm shows a small 3D world in a GLUT/OpenGL window; two copies of it meet
through the Memory Server (package kolm-memory-server) and see each
other's avatar move.
.
This package also holds orla-view, a viewer of models and Orla scene
files.")

set(CPACK_DEBIAN_MEMORYSERVER_PACKAGE_SECTION net)
# The server holds the record layout and the secure link itself: its
# dependencies are the shared libraries it links (OpenSSL), read by shlibdeps.
set(CPACK_DEBIAN_MEMORYSERVER_DESCRIPTION "shared memory for Kolm over TCP and UDP
The Memory Server holds one block of memory, all zeros at the start, and
answers fixed 76-byte records over TCP and UDP on one event loop, so that
two copies of Kolm can meet; with a shared key the link is TLS 1.3 and only
clients with the key are served.
.
This package holds the server, its man page and a systemd unit that
serves on 127.0.0.1 with a key when enabled.")

# CPack adds ldconfig calls to the library packages' maintainer scripts;
# the trigger above does that work, so the packages are made without them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/KolmDebianScripts.cmake)
include(CPack)
