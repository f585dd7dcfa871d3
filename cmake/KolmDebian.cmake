# The Debian package: cpack -G DEB in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package does it) makes
# kolm_<version>_<arch>.deb with the programs, libraries, headers, CMake and
# pkg-config files, man pages, examples and the Memory Server's systemd unit.
configure_file(${PROJECT_SOURCE_DIR}/server/kolm-memory-server.service.in
  ${PROJECT_BINARY_DIR}/kolm-memory-server.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kolm-memory-server.service
  DESTINATION lib/systemd/system COMPONENT Programs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kolm developers")
set(CPACK_PACKAGE_CONTACT "Kolm developers <kolm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "two-user collaborative virtual environment, and the Orla scene-graph toolkit")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Kolm shows a small 3D world in a GLUT/OpenGL window; two copies of it meet
through the Memory Server (kolm-memory-server), which holds one block of
shared memory and answers fixed 76-byte records over TCP and UDP.
.
This package also holds Orla, the scene-graph toolkit Kolm is built on
(objects, matrices, 3DS models, scene files, BMP/TGA/JPEG textures), with its
headers, CMake package and pkg-config files, the orla-view scene viewer and
examples, and a systemd unit for the Memory Server on 127.0.0.1.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
# Run-time dependencies come from the shared libraries the programs really use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Building a program on the installed headers needs the headers of Orla's own dependencies.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "lib3ds-dev, libjpeg-dev, libgl-dev, libglu1-mesa-dev, freeglut3-dev, libx11-dev, libxrandr-dev,
  libssl-dev")
include(CPack)
