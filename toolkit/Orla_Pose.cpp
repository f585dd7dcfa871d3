// Keys interpolated and meshes skinned, on libassimp's types.
#include "Orla_Pose.h"

#include <cmath>

namespace
{

// The key before ticks and the share of the way to the next one.
template <typename Key> unsigned KeyAt(const Key* keys, unsigned count, double ticks, float* share)
{
    *share = 0;
    // With a single key, or up to the first key's time, key 0 holds alone with share 0. Callers
    // rule out a count of 0 before they index the result.
    if (count <= 1 || ticks <= keys[0].mTime)
        return 0;
    unsigned low = 0, high = count - 1;
    if (ticks >= keys[high].mTime)
        return high;
    // Binary search over keys that must be sorted by time: keys[low] stays at or before ticks and
    // keys[high] after it. With times 0, 10, 20, 30 and ticks 12, low becomes 1, then high becomes
    // 2, and the share is (12 - 10) / 10 = 0.2.
    while (high - low > 1)
    {
        unsigned middle = (low + high) / 2;
        if (keys[middle].mTime <= ticks)
            low = middle;
        else
            high = middle;
    }
    double span = keys[high].mTime - keys[low].mTime;
    *share = span > 0 ? float((ticks - keys[low].mTime) / span) : 0.0f;
    return low;
}

aiVector3D Vector(const aiVectorKey* keys, unsigned count, double ticks, const aiVector3D& none)
{
    if (keys == nullptr || count == 0)
        return none;
    float share;
    unsigned k = KeyAt(keys, count, ticks, &share);
    // A share of 0 means ticks is on a key or beyond either end, so there is no next key to blend
    // with.
    if (share <= 0 || k + 1 >= count)
        return keys[k].mValue;
    return keys[k].mValue + (keys[k + 1].mValue - keys[k].mValue) * share;
}

} // namespace

aiMatrix4x4 Orla_ChannelAt(const aiNodeAnim* channel, double ticks)
{
    aiVector3D position =
        Vector(channel->mPositionKeys, channel->mNumPositionKeys, ticks, aiVector3D(0, 0, 0));
    aiVector3D scaling =
        Vector(channel->mScalingKeys, channel->mNumScalingKeys, ticks, aiVector3D(1, 1, 1));
    // Starts as the identity, which stands when the channel has no rotation keys, as (0, 0, 0) and
    // (1, 1, 1) do above.
    aiQuaternion rotation;
    if (channel->mRotationKeys != nullptr && channel->mNumRotationKeys > 0)
    {
        float share;
        unsigned k = KeyAt(channel->mRotationKeys, channel->mNumRotationKeys, ticks, &share);
        rotation = channel->mRotationKeys[k].mValue;
        if (share > 0 && k + 1 < channel->mNumRotationKeys)
            aiQuaternion::Interpolate(rotation, channel->mRotationKeys[k].mValue,
                                      channel->mRotationKeys[k + 1].mValue, share);
        rotation.Normalize();
    }
    // Applied to a point, this scales first, then rotates, then translates.
    return aiMatrix4x4(scaling, rotation, position);
}

void Orla_SkinMesh(const aiMesh* mesh, const std::vector<aiMatrix4x4>& bones,
                   std::vector<float>* points, std::vector<float>* normals)
{
    size_t n = mesh->mNumVertices;
    points->assign(3 * n, 0.0f);
    normals->assign(3 * n, 0.0f);
    std::vector<float> weight(n, 0.0f);
    for (unsigned b = 0; b < mesh->mNumBones && b < bones.size(); b++)
    {
        const aiBone* bone = mesh->mBones[b];
        if (bone == nullptr || bone->mWeights == nullptr)
            continue;
        const aiMatrix4x4& m = bones[b];
        // The 3x3 part drops the translation, which must not shift a normal.
        aiMatrix3x3 turn(m);
        for (unsigned w = 0; w < bone->mNumWeights; w++)
        {
            unsigned v = bone->mWeights[w].mVertexId;
            float share = bone->mWeights[w].mWeight;
            // Written as !(share > 0) so that a NaN weight is skipped along with zero and negative
            // ones.
            if (v >= n || !(share > 0))
                continue;
            aiVector3D p = m * mesh->mVertices[v];
            (*points)[3 * v] += share * p.x, (*points)[3 * v + 1] += share * p.y,
                (*points)[3 * v + 2] += share * p.z;
            if (mesh->mNormals != nullptr)
            {
                aiVector3D q = turn * mesh->mNormals[v];
                (*normals)[3 * v] += share * q.x, (*normals)[3 * v + 1] += share * q.y,
                    (*normals)[3 * v + 2] += share * q.z;
            }
            // The sum is divided out below: weights 0.5 and 0.25 add up to 0.75 and count as 2/3
            // and 1/3.
            weight[v] += share;
        }
    }
    for (size_t v = 0; v < n; v++)
    {
        float* p = &(*points)[3 * v];
        float* q = &(*normals)[3 * v];
        if (!(weight[v] > 0))
        {
            p[0] = mesh->mVertices[v].x, p[1] = mesh->mVertices[v].y, p[2] = mesh->mVertices[v].z;
            if (mesh->mNormals != nullptr)
                q[0] = mesh->mNormals[v].x, q[1] = mesh->mNormals[v].y, q[2] = mesh->mNormals[v].z;
            continue;
        }
        // Weights that do not sum to 1 are taken as shares of their sum.
        for (int a = 0; a < 3; a++)
            p[a] /= weight[v];
        // Scaling to unit length also cancels the weight sum, so normals need no division by it.
        // Without mesh normals q stays zero, and the length test avoids dividing by 0.
        float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        if (length > 0)
            q[0] /= length, q[1] /= length, q[2] /= length;
    }
}
