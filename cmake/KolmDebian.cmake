# The Debian packages: cpack -G DEB in a build configured with
# CMAKE_INSTALL_PREFIX=/usr, shared libraries and the API reference
# (scripts/package does it) makes one package per install component, as
# Debian ships libraries:
#   liborla1                   Orla (liborla.so.1)
#   libkolm-memoryclient1      the Memory Server client (libkolm-memoryclient.so.1)
#   libkolm-utilities1         the window utilities (libkolm-utilities.so.1)
#   liborla-dev                Orla's headers, CMake package, pkg-config file, examples
#   libkolm-memoryclient-dev   the client's headers, CMake package, pkg-config file
#   libkolm-utilities-dev      the utilities' header, CMake package, pkg-config file
#   liborla-common-dev         the headers Orla and the client share (error hook types)
#   liborla-doc                the API reference (HTML)
#   kolm                       kolm and orla-view with their man pages
#   kolm-memory-server         the Memory Server, its man page and systemd unit
# The library packages and their -dev packages are Multi-Arch: same (their
# files outside the multiarch directory are the same on every architecture)
# and carry symbols files; lintian finds no error or warning.
set(KOLM_DEB_MAINTAINER "Kolm developers <kolm@kolm.invalid>"
  CACHE STRING "Maintainer of the Debian packages, with an address that receives mail")

# The install component of each package.
set(KOLM_DEB_COMPONENT_liborla1 Orla)
set(KOLM_DEB_COMPONENT_libkolm-memoryclient1 MemoryClient)
set(KOLM_DEB_COMPONENT_libkolm-utilities1 Utilities)
set(KOLM_DEB_COMPONENT_liborla-dev Development)
set(KOLM_DEB_COMPONENT_libkolm-memoryclient-dev MemoryClientDevelopment)
set(KOLM_DEB_COMPONENT_libkolm-utilities-dev UtilitiesDevelopment)
set(KOLM_DEB_COMPONENT_liborla-common-dev CommonDevelopment)
set(KOLM_DEB_COMPONENT_liborla-doc Documentation)
set(KOLM_DEB_COMPONENT_kolm Programs)
set(KOLM_DEB_COMPONENT_kolm-memory-server MemoryServer)
set(KOLM_DEB_PACKAGES liborla1 libkolm-memoryclient1 libkolm-utilities1 liborla-dev
  libkolm-memoryclient-dev libkolm-utilities-dev liborla-common-dev kolm kolm-memory-server)
# The reference is made only with KOLM_API_DOCS and Doxygen (OrlaApiDocs.cmake).
if(TARGET orla_api_docs AND KOLM_API_DOCS)
  list(APPEND KOLM_DEB_PACKAGES liborla-doc)
endif()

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
set(CPACK_COMPONENTS_ALL "")
foreach(package ${KOLM_DEB_PACKAGES})
  list(APPEND CPACK_COMPONENTS_ALL ${KOLM_DEB_COMPONENT_${package}})
endforeach()
set(CPACK_PACKAGE_NAME kolm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kolm developers")
# Each package's description below starts with its own synopsis; CPack puts
# the summary before it unless the summary is CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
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

# What KolmDebianScripts.cmake adds once CPack has made the packages: the
# Multi-Arch field, and the symbols files of the libraries, made from the
# libraries themselves (every symbol at this version).
set(CPACK_KOLM_DEB_VERSION ${PROJECT_VERSION})
set(CPACK_KOLM_DEB_MULTIARCH_SAME liborla1 libkolm-memoryclient1 libkolm-utilities1 liborla-dev
  libkolm-memoryclient-dev libkolm-utilities-dev)
set(CPACK_KOLM_DEB_MULTIARCH_FOREIGN liborla-common-dev liborla-doc)
set(CPACK_KOLM_DEB_LIBRARIES liborla1:liborla-dev libkolm-memoryclient1:libkolm-memoryclient-dev
  libkolm-utilities1:libkolm-utilities-dev)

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

# Each -dev package needs what its headers include and what its CMake
# package and pkg-config file look for, and no more.
foreach(component DEVELOPMENT MEMORYCLIENTDEVELOPMENT UTILITIESDEVELOPMENT COMMONDEVELOPMENT)
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_${component}_PACKAGE_SHLIBDEPS OFF)
endforeach()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "liborla1 ${_kolm_same}, liborla-common-dev ${_kolm_same}, lib3ds-dev, libassimp-dev, libjpeg-dev, libpng-dev, libgl-dev, libglu1-mesa-dev")
# The examples open their window with GLUT.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "freeglut3-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS
  "liborla-doc, libkolm-memoryclient-dev, libkolm-utilities-dev, cmake, pkg-config")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Orla scene-graph toolkit: development files
Orla keeps the objects of a 3D world in one tree and draws them with
OpenGL: matrices, transforms in another object's axes, point mapping,
3DS, glTF, OBJ, PLY, STL, COLLADA and FBX models, scene files and
BMP/TGA/JPEG/PNG textures.
.
This package holds Orla's headers, its CMake package (find_package(Orla))
and pkg-config file, and examples: a room of 3DS models and a whole
program.")

set(CPACK_DEBIAN_MEMORYCLIENTDEVELOPMENT_PACKAGE_DEPENDS
  "libkolm-memoryclient1 ${_kolm_same}, liborla-common-dev ${_kolm_same}, libssl-dev")
set(CPACK_DEBIAN_MEMORYCLIENTDEVELOPMENT_PACKAGE_SUGGESTS "liborla-doc, cmake, pkg-config")
set(CPACK_DEBIAN_MEMORYCLIENTDEVELOPMENT_DESCRIPTION "client library of the Kolm Memory Server: development files
The Memory Server holds one block of shared memory and answers fixed
76-byte records over TCP (plain, or TLS 1.3 with a shared key or a
certificate) and UDP; this library connects to it and reads and writes its
block.
.
This package holds the client's headers, its CMake package
(find_package(KolmMemoryClient)) and pkg-config file; it needs no OpenGL.")

set(CPACK_DEBIAN_UTILITIESDEVELOPMENT_PACKAGE_DEPENDS
  "libkolm-utilities1 ${_kolm_same}, freeglut3-dev, libgl-dev, libx11-dev, libxrandr-dev")
set(CPACK_DEBIAN_UTILITIESDEVELOPMENT_PACKAGE_SUGGESTS "liborla-doc, cmake, pkg-config")
set(CPACK_DEBIAN_UTILITIESDEVELOPMENT_DESCRIPTION "window and display utilities for GLUT programs: development files
Window titles, the window border, display modes, colours, an orthographic
reshape handler and keypad-style keyboard handlers for programs on GLUT.
.
This package holds the utilities' header, their CMake package
(find_package(KolmUtilities)) and pkg-config file.")

set(CPACK_DEBIAN_COMMONDEVELOPMENT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMONDEVELOPMENT_DESCRIPTION "Orla scene-graph toolkit: headers its libraries share
The error hook's types (Orla_Error.h) and the export macros (Orla_Export.h)
of Orla, which the headers of the Kolm Memory Server client use too.
.
This package holds those two headers; liborla-dev and
libkolm-memoryclient-dev depend on it.")

set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_SHLIBDEPS OFF)
# The reference's pages use Debian's jQuery instead of a copy of their own.
set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_DEPENDS "libjs-jquery")
set(CPACK_DEBIAN_DOCUMENTATION_DESCRIPTION "Orla scene-graph toolkit: API reference
Orla keeps the objects of a 3D world in one tree and draws them with
OpenGL; the Kolm Memory Server client and the window utilities come with
it.
.
This package holds the API reference of the three libraries in HTML, from
the comments of their headers, with a first program on its main page.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS
  "liborla1 ${_kolm_later}, libkolm-memoryclient1 ${_kolm_later}, libkolm-utilities1 ${_kolm_later}")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "kolm-memory-server")
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "collaborative virtual environment for up to eight users
Kolm shows a small 3D world in a GLUT/OpenGL window; up to eight copies of
it meet through the Memory Server (package kolm-memory-server) and see each
other's avatars move.
.
This package also holds orla-view, a viewer of models (3DS, glTF, OBJ,
PLY, STL, COLLADA, FBX) and Orla scene files.")

set(CPACK_DEBIAN_MEMORYSERVER_PACKAGE_SECTION net)
# The server holds the record layout and the secure link itself: its
# dependencies are the shared libraries it links (OpenSSL), read by shlibdeps.
set(CPACK_DEBIAN_MEMORYSERVER_DESCRIPTION "shared memory for Kolm over TCP and UDP
The Memory Server holds one block of memory, all zeros at the start, and
answers fixed 76-byte records over TCP and UDP on one event loop, so that
copies of Kolm can meet; with a shared key the link is TLS 1.3 and only
clients with the key are served.
.
This package holds the server, its man page and a systemd unit that
serves on 127.0.0.1 with a key when enabled, with a drop-in to serve
other machines among its examples.")

# CPack adds ldconfig calls to the library packages' maintainer scripts;
# the trigger above does that work, so the packages are made without them.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/KolmDebianScripts.cmake)
include(CPack)
