// Poses of libassimp's scenes at a moment of an animation: a node's
// transformation from its channel's keys, and a skinned mesh's points and
// normals from its bones. Internal to the toolkit; needs libassimp's types.
#ifndef ORLA_POSE_H
#define ORLA_POSE_H

#include <assimp/anim.h>
#include <assimp/mesh.h>
#include <vector>

// The node's local transformation that channel gives at ticks (the keys
// interpolated linearly, rotations spherically; before the first key the
// first, after the last the last).
aiMatrix4x4 Orla_ChannelAt(const aiNodeAnim* channel, double ticks);

// The mesh's points and normals (x, y, z each) in the space of the bones'
// matrices: each point is the sum of its bones' matrix times the point,
// weighed. bones[b] is the matrix of mesh->mBones[b] (its node's world
// matrix times its offset). Points no bone moves stay where they are.
void Orla_SkinMesh(const aiMesh* mesh, const std::vector<aiMatrix4x4>& bones,
                   std::vector<float>* points, std::vector<float>* normals);

#endif
