# X11 stand-ins for the window and display facilities of the utilities: console and
# window titles, the window border (Motif hints), display modes (XRandR) and the X
# error state that stands in for the last system error code.
add_library(kolm_platform_x11 OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/ConsoleTitle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplayModes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X11Window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XErrors.cpp
)
target_include_directories(kolm_platform_x11 PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kolm_platform_x11 PUBLIC X11::X11 X11::Xrandr GLUT::GLUT OpenGL::GL)
set_target_properties(kolm_platform_x11 PROPERTIES CXX_VISIBILITY_PRESET hidden)
# Our own sources use only the prefixed names, never the compatibility ones.
target_compile_definitions(kolm_platform_x11 PRIVATE ORLA_NO_COMPAT_NAMES)
