# The libraries Orla and its utilities are built on, found the same way for
# this project and for a program that loads the installed package
# (find_package(Orla)): OpenGL::GL, OpenGL::GLU, JPEG::JPEG, PNG::PNG,
# lib3ds::lib3ds, assimp::assimp and, for this project only, GLUT::GLUT,
# X11::X11, X11::Xrandr and the Memory Server client's OpenSSL::SSL and
# OpenSSL::Crypto.

# Loaded by find_package(Orla), a missing library makes Orla not found;
# in the project itself it stops the configuration.
macro(orla_find_dependency name)
  if(CMAKE_FIND_PACKAGE_NAME STREQUAL "Orla")
    include(CMakeFindDependencyMacro)
    find_dependency(${name} ${ARGN})
  else()
    find_package(${name} ${ARGN} REQUIRED)
  endif()
endmacro()

# The fixed-function pipeline: the legacy libGL, unless the caller chose.
if(NOT DEFINED OpenGL_GL_PREFERENCE)
  set(OpenGL_GL_PREFERENCE LEGACY)
  set(_orla_gl_preference ON)
endif()
orla_find_dependency(OpenGL)
if(_orla_gl_preference)
  unset(OpenGL_GL_PREFERENCE)
  unset(_orla_gl_preference)
endif()
orla_find_dependency(JPEG)
orla_find_dependency(PNG)
# The utilities and the Memory Server client have CMake packages of their
# own (KolmUtilities, KolmMemoryClient), which find what they need.
if(NOT CMAKE_FIND_PACKAGE_NAME STREQUAL "Orla")
  orla_find_dependency(GLUT)
  orla_find_dependency(X11)
  orla_find_dependency(OpenSSL 3)
endif()

set(_orla_missing "")
if(NOT TARGET OpenGL::GLU)
  list(APPEND _orla_missing "GLU (Debian package libglu1-mesa-dev)")
endif()
if(NOT CMAKE_FIND_PACKAGE_NAME STREQUAL "Orla" AND NOT TARGET X11::Xrandr)
  list(APPEND _orla_missing "XRandR (Debian package libxrandr-dev)")
endif()

# lib3ds 1.3 ships no CMake or pkg-config file.
if(NOT TARGET lib3ds::lib3ds)
  find_path(LIB3DS_INCLUDE_DIR lib3ds/file.h)
  find_library(LIB3DS_LIBRARY NAMES 3ds)
  if(LIB3DS_INCLUDE_DIR AND LIB3DS_LIBRARY)
    add_library(lib3ds::lib3ds UNKNOWN IMPORTED)
    set_target_properties(lib3ds::lib3ds PROPERTIES
      IMPORTED_LOCATION "${LIB3DS_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${LIB3DS_INCLUDE_DIR}")
  else()
    list(APPEND _orla_missing "lib3ds 1.3 (Debian package lib3ds-dev)")
  endif()
endif()

# libassimp's own CMake file asks for packages that Debian's libassimp-dev
# does not pull in; the library and its headers are all Orla needs.
if(NOT TARGET assimp::assimp)
  find_path(ASSIMP_INCLUDE_DIR assimp/cimport.h)
  find_library(ASSIMP_LIBRARY NAMES assimp)
  if(ASSIMP_INCLUDE_DIR AND ASSIMP_LIBRARY)
    add_library(assimp::assimp UNKNOWN IMPORTED)
    set_target_properties(assimp::assimp PROPERTIES
      IMPORTED_LOCATION "${ASSIMP_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${ASSIMP_INCLUDE_DIR}")
  else()
    list(APPEND _orla_missing "libassimp 5 (Debian package libassimp-dev)")
  endif()
endif()

if(_orla_missing)
  list(JOIN _orla_missing ", " _orla_missing)
  if(CMAKE_FIND_PACKAGE_NAME STREQUAL "Orla")
    set(Orla_FOUND FALSE)
    set(Orla_NOT_FOUND_MESSAGE "Orla needs ${_orla_missing}")
  else()
    message(FATAL_ERROR "Missing ${_orla_missing}; run scripts/setup")
  endif()
endif()
unset(_orla_missing)
