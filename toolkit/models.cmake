# 3DS models and scene files: part of the toolkit library, on lib3ds.
target_sources(orla PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/3dsLib-Orla.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_C3DSLoader3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Material.cpp
)
target_link_libraries(orla PUBLIC lib3ds::lib3ds)
orla_public_headers(orla
  ${CMAKE_CURRENT_LIST_DIR}/Orla_C3DSLoader3.h
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Scene.h
)
