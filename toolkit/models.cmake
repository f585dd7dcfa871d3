# Models and scene files: part of the toolkit library, 3DS on lib3ds and the
# other formats on libassimp.
target_sources(orla PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/3dsLib-Orla.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_3DSChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_TextureTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_C3DSLoader3.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Material.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_CAssimpLoader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_ModelFormats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_ModelGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_ObjChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_GltfChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_ColladaChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_FbxChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_PlyChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Triangulate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Pose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Orla_SceneFiles.cpp
)
target_link_libraries(orla PUBLIC lib3ds::lib3ds assimp::assimp)
orla_public_headers(orla
  ${CMAKE_CURRENT_LIST_DIR}/Orla_C3DSLoader3.h
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Scene.h
  ${CMAKE_CURRENT_LIST_DIR}/Orla_CAssimpLoader.h
  ${CMAKE_CURRENT_LIST_DIR}/Orla_Material.h
  ${CMAKE_CURRENT_LIST_DIR}/Orla_ModelFormats.h
  ${CMAKE_CURRENT_LIST_DIR}/Orla_SceneFiles.h
)
