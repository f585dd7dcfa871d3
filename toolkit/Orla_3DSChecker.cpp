// The check of 3DS files before lib3ds reads them, and the reading itself
// from the checked bytes in memory (see Orla_3DSChecker.h).
//
// lib3ds 1.3 trusts the files it reads: chunk lengths that do not fit make it
// loop for ever, face corners beyond the point list make it read outside its
// memory while it computes face normals, and a node that is its own ancestor
// makes it recurse without end; a name too long for its name fields, or a
// track key that runs past the end of the data, makes it give up midway with
// its record of chunk nesting left unbalanced, which after some twenty such
// files overruns that record's buffer and aborts the process. So every file is
// checked for these before lib3ds parses it, and lib3ds then reads the checked
// bytes from memory.
#include "Orla_3DSChecker.h"
#include "Orla_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <lib3ds/io.h>
#include <string>
#include <vector>

// Chunk ids that the check knows; names as the 3DS format gives them.
enum
{
    CHUNK_M3DMAGIC = 0x4D4D,
    CHUNK_MLIBMAGIC = 0x3DAA,
    CHUNK_CMAGIC = 0xC23D,
    CHUNK_MDATA = 0x3D3D,
    CHUNK_MAT_ENTRY = 0xAFFF,
    CHUNK_MAT_NAME = 0xA000,
    CHUNK_MAT_MAPNAME = 0xA300,
    CHUNK_BIT_MAP = 0x1100,
    CHUNK_NAMED_OBJECT = 0x4000,
    CHUNK_N_TRI_OBJECT = 0x4100,
    CHUNK_POINT_ARRAY = 0x4110,
    CHUNK_POINT_FLAG_ARRAY = 0x4111,
    CHUNK_FACE_ARRAY = 0x4120,
    CHUNK_MSH_MAT_GROUP = 0x4130,
    CHUNK_TEX_VERTS = 0x4140,
    CHUNK_N_DIRECT_LIGHT = 0x4600,
    CHUNK_DL_SPOTLIGHT = 0x4610,
    CHUNK_N_CAMERA = 0x4700,
    CHUNK_KFDATA = 0xB000,
    CHUNK_KFHDR = 0xB00A,
    CHUNK_NODE_HDR = 0xB010,
    CHUNK_INSTANCE_NAME = 0xB011,
    CHUNK_MORPH_TRACK = 0xB026,
    CHUNK_NODE_ID = 0xB030
};

// Where a chunk list stands, which decides how its chunks are read.
enum ChunkPlace
{
    PLACE_FILE,
    PLACE_MDATA,
    PLACE_MATERIAL,
    PLACE_PARTS,
    PLACE_NAMED_OBJECT,
    PLACE_TRI_OBJECT,
    PLACE_FACE_ARRAY,
    PLACE_LIGHT,
    PLACE_KFDATA,
    PLACE_NODE,
    PLACE_LEAF
};

static const unsigned NO_PARENT = 65535;
// Longest names lib3ds takes: most of its name fields hold 64 bytes with the
// ending zero, the keyframer header's 13 and a morph key's 11.
static const size_t MAX_NAME = 63;
static const size_t MAX_KFHDR_NAME = 12;
static const size_t MAX_MORPH_NAME = 10;
// Node hierarchies far deeper than any model needs would exhaust the stack of the
// recursive walks of lib3ds (linking, evaluation) and of drawing.
static const int MAX_NODE_DEPTH = 1024;

namespace
{
struct NodeLink
{
    unsigned id;
    unsigned parent;
    std::string name;
};

struct MeshCounts
{
    unsigned long points;
    unsigned long faces;
    unsigned long highestCorner;
    bool hasFaces;
};

struct ChunkCheck
{
    const unsigned char* data;
    size_t size;
    char fault[200];
    std::vector<NodeLink> nodes;
    unsigned keyframerNodes; // nodes met so far in the current keyframer chunk
};
} // namespace

// lib3ds reads through this: the checked bytes, with a bound on the total read
// as a last guard against loops in parts of the file the check does not model.
struct MemoryFile
{
    const unsigned char* data;
    size_t size;
    size_t position;
    size_t budget;
    bool failed;
};

static unsigned Word(const unsigned char* p)
{
    return (unsigned)p[0] | (unsigned)p[1] << 8;
}

static unsigned long Dword(const unsigned char* p)
{
    return (unsigned long)Word(p) | (unsigned long)Word(p + 2) << 16;
}

__attribute__((format(printf, 2, 3))) static bool Fault(ChunkCheck& c, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    vsnprintf(c.fault, sizeof c.fault, format, values);
    va_end(values);
    return false;
}

// A name at p that ends within length bytes and has at most longest
// characters; *after is the offset just past its ending zero.
static bool CheckName(ChunkCheck& c, unsigned id, size_t offset, const unsigned char* p,
                      size_t length, size_t* after, size_t longest = MAX_NAME)
{
    const void* nul = memchr(p, 0, length);
    if (nul == nullptr)
        return Fault(c, "chunk %04X at byte %zu has an unended name", id, offset);
    *after = (size_t)((const unsigned char*)nul - p) + 1;
    if (*after - 1 > longest)
        return Fault(c, "chunk %04X at byte %zu has a name of %zu characters, more than %zu", id,
                     offset, *after - 1, longest);
    return true;
}

// Chunks that hold chunks of their own after head bytes of data, by the place
// they stand in; every other chunk is a leaf.
static ChunkPlace PlaceOfChild(ChunkPlace parent, unsigned id, size_t* head)
{
    struct Container
    {
        ChunkPlace parent;
        unsigned id;
        ChunkPlace place;
        size_t head;
    };
    static const Container containers[] = {
        {PLACE_FILE, CHUNK_MDATA, PLACE_MDATA, 0},
        {PLACE_FILE, CHUNK_KFDATA, PLACE_KFDATA, 0},
        {PLACE_MDATA, CHUNK_MAT_ENTRY, PLACE_MATERIAL, 0},
        {PLACE_MDATA, CHUNK_NAMED_OBJECT, PLACE_NAMED_OBJECT, 0},
        // Background colour, gradient (after its mid point), ambient light, default view,
        // fog, layered fog and distance cue (after four values), viewport layout (seven words).
        {PLACE_MDATA, 0x1200, PLACE_PARTS, 0},
        {PLACE_MDATA, 0x1300, PLACE_PARTS, 4},
        {PLACE_MDATA, 0x2100, PLACE_PARTS, 0},
        {PLACE_MDATA, 0x3000, PLACE_PARTS, 0},
        {PLACE_MDATA, 0x2200, PLACE_PARTS, 16},
        {PLACE_MDATA, 0x2302, PLACE_PARTS, 16},
        {PLACE_MDATA, 0x2300, PLACE_PARTS, 16},
        {PLACE_MDATA, 0x7001, PLACE_PARTS, 14},
        // Material colours and percentages, maps and their masks.
        {PLACE_MATERIAL, 0xA010, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA020, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA030, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA040, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA041, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA050, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA052, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA053, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA084, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA200, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA204, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA210, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA220, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA230, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA33A, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA33C, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA33D, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA33E, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA340, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA342, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA344, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA346, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA348, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA34A, PLACE_PARTS, 0},
        {PLACE_MATERIAL, 0xA34C, PLACE_PARTS, 0},
        // A mesh; a light after its position; a camera after position, target, roll, lens.
        {PLACE_NAMED_OBJECT, CHUNK_N_TRI_OBJECT, PLACE_TRI_OBJECT, 0},
        {PLACE_NAMED_OBJECT, CHUNK_N_DIRECT_LIGHT, PLACE_LIGHT, 12},
        {PLACE_NAMED_OBJECT, CHUNK_N_CAMERA, PLACE_PARTS, 32},
        {PLACE_TRI_OBJECT, CHUNK_FACE_ARRAY, PLACE_FACE_ARRAY, 0},
        // A spotlight after its target and cone angles.
        {PLACE_LIGHT, CHUNK_DL_SPOTLIGHT, PLACE_PARTS, 20},
        {PLACE_KFDATA, 0x7001, PLACE_PARTS, 14},
        {PLACE_KFDATA, 0xB001, PLACE_NODE, 0},
        {PLACE_KFDATA, 0xB002, PLACE_NODE, 0},
        {PLACE_KFDATA, 0xB003, PLACE_NODE, 0},
        {PLACE_KFDATA, 0xB004, PLACE_NODE, 0},
        {PLACE_KFDATA, 0xB005, PLACE_NODE, 0},
        {PLACE_KFDATA, 0xB006, PLACE_NODE, 0},
        {PLACE_KFDATA, 0xB007, PLACE_NODE, 0},
    };
    for (const Container& c : containers)
        if (c.parent == parent && c.id == id)
        {
            *head = c.head;
            return c.place;
        }
    *head = 0;
    return PLACE_LEAF;
}

static bool CheckList(ChunkCheck& c, size_t begin, size_t end, ChunkPlace place, MeshCounts* mesh);

// Bytes of a key's value after its frame, flags and floats, by track chunk
// (0xB020 to 0xB029); a morph key's value is a name instead.
static size_t KeyValueBytes(unsigned id)
{
    switch (id)
    {
    case 0xB020: // position
    case 0xB022: // scale
    case 0xB025: // colour
        return 12;
    case 0xB021: // rotation: angle and axis
        return 16;
    case 0xB029: // hiding: the key alone
        return 0;
    default: // field of view, roll, hotspot, falloff
        return 4;
    }
}

// The data of the chunks whose counts and indices lib3ds uses without checking.
static bool CheckLeaf(ChunkCheck& c, ChunkPlace place, unsigned id, size_t offset, size_t end,
                      MeshCounts* mesh)
{
    const unsigned char* p = c.data + offset + 6;
    size_t length = end - offset - 6;
    if (place == PLACE_TRI_OBJECT &&
        (id == CHUNK_POINT_ARRAY || id == CHUNK_TEX_VERTS || id == CHUNK_POINT_FLAG_ARRAY))
    {
        size_t itemSize = id == CHUNK_POINT_ARRAY ? 12 : id == CHUNK_TEX_VERTS ? 8 : 2;
        if (length < 2 || (length - 2) / itemSize < Word(p))
            return Fault(c, "chunk %04X at byte %zu holds fewer items than it counts", id, offset);
        if (id == CHUNK_POINT_ARRAY)
            mesh->points = Word(p);
    }
    else if ((place == PLACE_MATERIAL && id == CHUNK_MAT_NAME) ||
             (place == PLACE_PARTS && id == CHUNK_MAT_MAPNAME) ||
             (place == PLACE_MDATA && id == CHUNK_BIT_MAP) ||
             (place == PLACE_NODE && id == CHUNK_INSTANCE_NAME))
    {
        size_t after = 0;
        return CheckName(c, id, offset, p, length, &after);
    }
    else if (place == PLACE_KFDATA && id == CHUNK_KFHDR)
    {
        // The revision, then the name.
        size_t after = 0;
        if (length < 2)
            return Fault(c, "chunk %04X at byte %zu is too short", id, offset);
        return CheckName(c, id, offset, p + 2, length - 2, &after, MAX_KFHDR_NAME);
    }
    else if (place == PLACE_FACE_ARRAY && id == CHUNK_MSH_MAT_GROUP)
    {
        size_t at = 0;
        if (!CheckName(c, id, offset, p, length, &at))
            return false;
        if (length - at < 2 || (length - at - 2) / 2 < Word(p + at))
            return Fault(c, "chunk %04X at byte %zu holds fewer items than it counts", id, offset);
        for (unsigned i = 0, n = Word(p + at); i < n; i++)
            if (Word(p + at + 2 + 2 * i) >= mesh->faces)
                return Fault(c, "chunk %04X at byte %zu names a face the mesh lacks", id, offset);
    }
    else if (place == PLACE_NODE && id == CHUNK_NODE_ID)
    {
        if (length < 2)
            return Fault(c, "chunk %04X at byte %zu is too short", id, offset);
        c.nodes.back().id = Word(p);
    }
    else if (place == PLACE_NODE && id == CHUNK_NODE_HDR)
    {
        const void* nul = memchr(p, 0, length);
        size_t at = nul ? (const unsigned char*)nul - p + 1 : length;
        if (nul != nullptr && !CheckName(c, id, offset, p, length, &at))
            return false;
        if (length - at < 6)
            return Fault(c, "chunk %04X at byte %zu is too short", id, offset);
        c.nodes.back().name = std::string((const char*)p);
        c.nodes.back().parent = Word(p + at + 4);
    }
    else if (place == PLACE_NODE && id >= 0xB020 && id <= 0xB029)
    {
        // A track: flags, 8 unused bytes, the key count, then the keys. lib3ds
        // gives up midway on a key that runs past the end of the data.
        if (length < 14 || (length - 14) / 6 < Dword(p + 10))
            return Fault(c, "chunk %04X at byte %zu holds fewer keys than it counts", id, offset);
        size_t at = 14;
        for (unsigned long k = 0; k < Dword(p + 10); k++)
        {
            // Frame, flags, a float for each of the five flags set, then the value.
            unsigned flags = at + 6 <= length ? Word(p + at + 4) : 0;
            at += 6;
            for (int bit = 0; bit < 5; bit++)
                at += (flags >> bit & 1u) * 4;
            if (at > length)
                return Fault(c, "chunk %04X at byte %zu holds fewer keys than it counts", id,
                             offset);
            size_t after = KeyValueBytes(id);
            if (id == CHUNK_MORPH_TRACK &&
                !CheckName(c, id, offset, p + at, length - at, &after, MAX_MORPH_NAME))
                return false;
            if (after > length - at)
                return Fault(c, "chunk %04X at byte %zu holds fewer keys than it counts", id,
                             offset);
            at += after;
        }
    }
    return true;
}

static bool CheckChunk(ChunkCheck& c, size_t offset, size_t end, ChunkPlace parent,
                       MeshCounts* mesh)
{
    unsigned id = Word(c.data + offset);
    size_t head;
    ChunkPlace place = PlaceOfChild(parent, id, &head);
    size_t data = offset + 6;
    if (end - data < head)
        return Fault(c, "chunk %04X at byte %zu is too short", id, offset);
    data += head;
    switch (place)
    {
    case PLACE_LEAF:
        return CheckLeaf(c, parent, id, offset, end, mesh);
    case PLACE_NAMED_OBJECT:
    {
        size_t after = 0;
        if (!CheckName(c, id, offset, c.data + data, end - data, &after))
            return false;
        return CheckList(c, data + after, end, place, nullptr);
    }
    case PLACE_TRI_OBJECT:
    {
        MeshCounts counts = {0, 0, 0, false};
        if (!CheckList(c, data, end, place, &counts))
            return false;
        if (counts.hasFaces && counts.highestCorner >= counts.points)
            return Fault(c, "the mesh at byte %zu has a face corner %lu beyond its %lu points",
                         offset, counts.highestCorner, counts.points);
        return true;
    }
    case PLACE_FACE_ARRAY:
    {
        if (end - data < 2 || (end - data - 2) / 8 < Word(c.data + data))
            return Fault(c, "chunk %04X at byte %zu holds fewer items than it counts", id, offset);
        unsigned faces = Word(c.data + data);
        for (unsigned i = 0; i < faces; i++)
            for (int k = 0; k < 3; k++)
            {
                unsigned corner = Word(c.data + data + 2 + 8 * i + 2 * k);
                if (!mesh->hasFaces || corner > mesh->highestCorner)
                    mesh->highestCorner = corner;
                mesh->hasFaces = true;
            }
        mesh->faces = faces;
        return CheckList(c, data + 2 + 8 * (size_t)faces, end, place, mesh);
    }
    case PLACE_KFDATA:
        c.keyframerNodes = 0;
        return CheckList(c, data, end, place, mesh);
    case PLACE_NODE:
        // lib3ds numbers the nodes of each keyframer chunk from 0 and starts a node
        // with its number as id and parent 0, until its chunks say otherwise.
        c.nodes.push_back(NodeLink{c.keyframerNodes++, 0, std::string()});
        return CheckList(c, data, end, place, nullptr);
    default:
        return CheckList(c, data, end, place, mesh);
    }
}

static bool CheckList(ChunkCheck& c, size_t begin, size_t end, ChunkPlace place, MeshCounts* mesh)
{
    while (begin < end)
    {
        if (end - begin < 6)
            return Fault(c, "a chunk header is cut short at byte %zu", begin);
        unsigned id = Word(c.data + begin);
        unsigned long length = Dword(c.data + begin + 2);
        // lib3ds reads a list up to a chunk of id 0 and ignores what follows it.
        if (id == 0)
            return true;
        if (length < 6 || length > end - begin)
            return Fault(c, "chunk %04X at byte %zu does not fit in its place", id, begin);
        if (!CheckChunk(c, begin, begin + length, place, mesh))
            return false;
        begin += length;
    }
    return true;
}

namespace
{
// The node tree as lib3ds links it while it reads the keyframer: each node in
// file order goes under the first node of its parent's id found depth first
// (or to the top level), among its siblings sorted by name; then every
// top-level node naming the new node's id as parent is taken out and put in
// again. This replays exactly that, on lists linked as lib3ds links them, so
// that duplicate ids and late parents load as lib3ds reads them, while what
// would make lib3ds recurse without end, loop, or nest too deep for its
// recursive walks is refused.
struct NodeTree
{
    struct Node
    {
        unsigned id;
        unsigned parentId;
        const char* name;
        int parent;
        int next;
        int childs;
    };
    ChunkCheck& check;
    std::vector<Node> nodes;
    int top;
    unsigned long steps;
    bool failed;
};
} // namespace

// lib3ds takes about as many steps as the replay to link the nodes; a billion
// (some 45 000 nodes that each name a parent) means it would be busy for a
// long time, or for ever.
static const unsigned long MAX_LINK_STEPS = 1000000000ul;

static bool TreeFault(NodeTree& t, int node, const char* what)
{
    if (!t.failed)
    {
        t.failed = true;
        if (what == nullptr)
            Fault(t.check, "keyframer node %u is its own ancestor", t.nodes[node].id);
        else
            Fault(t.check, "keyframer node %u %s", t.nodes[node].id, what);
    }
    return false;
}

// The first node of that id, depth first in list order; -1 when none.
static int TreeFind(NodeTree& t, unsigned id, int asking)
{
    std::vector<int> resume;
    int at = t.top;
    for (;;)
    {
        while (at < 0)
        {
            if (resume.empty())
                return -1;
            at = resume.back();
            resume.pop_back();
        }
        if (++t.steps > MAX_LINK_STEPS)
            return TreeFault(t, asking, "is one of too many for lib3ds to link in time"), -1;
        if (t.nodes[at].id == id)
            return at;
        if (t.nodes[at].childs >= 0)
        {
            if (resume.size() >= (size_t)MAX_NODE_DEPTH)
            {
                char what[64];
                snprintf(what, sizeof what, "lies deeper than %d levels", MAX_NODE_DEPTH);
                return TreeFault(t, t.nodes[at].childs, what), -1;
            }
            resume.push_back(t.nodes[at].next);
            at = t.nodes[at].childs;
        }
        else
            at = t.nodes[at].next;
    }
}

static void TreeRemove(NodeTree& t, int node)
{
    int parent = t.nodes[node].parent;
    int* link = parent >= 0 ? &t.nodes[parent].childs : &t.top;
    while (*link >= 0 && *link != node)
        link = &t.nodes[*link].next;
    if (*link == node)
        *link = t.nodes[node].next;
}

static bool TreeInsert(NodeTree& t, int node, int depth)
{
    if (depth > MAX_NODE_DEPTH)
        return TreeFault(t, node, nullptr);
    NodeTree::Node& n = t.nodes[node];
    int parent = -1;
    if (n.parentId != NO_PARENT)
        parent = TreeFind(t, n.parentId, node);
    if (t.failed)
        return false;
    t.nodes[node].parent = parent;
    int* link = parent >= 0 ? &t.nodes[parent].childs : &t.top;
    while (*link >= 0 && strcmp(t.nodes[*link].name, t.nodes[node].name) <= 0)
    {
        if (++t.steps > MAX_LINK_STEPS)
            return TreeFault(t, node, "is one of too many for lib3ds to link in time");
        link = &t.nodes[*link].next;
    }
    t.nodes[node].next = *link;
    *link = node;
    unsigned id = t.nodes[node].id;
    if (id == NO_PARENT)
        return true;
    for (int at = t.top, next; at >= 0; at = next)
    {
        if (++t.steps > MAX_LINK_STEPS)
            return TreeFault(t, node, "is one of too many for lib3ds to link in time");
        next = t.nodes[at].next;
        if (t.nodes[at].parentId == id)
        {
            TreeRemove(t, at);
            if (!TreeInsert(t, at, depth + 1))
                return false;
        }
    }
    return true;
}

static bool CheckNodes(ChunkCheck& c)
{
    NodeTree t{c, {}, -1, 0, false};
    t.nodes.reserve(c.nodes.size());
    for (const NodeLink& link : c.nodes)
        t.nodes.push_back(NodeTree::Node{link.id, link.parent, link.name.c_str(), -1, -1, -1});
    for (size_t i = 0; i < t.nodes.size(); i++)
        if (!TreeInsert(t, (int)i, 0))
            return false;
    // The finished tree is walked recursively by lib3ds's evaluation and by drawing.
    std::vector<int> resume;
    for (int at = t.top;;)
    {
        while (at < 0)
        {
            if (resume.empty())
                return true;
            at = resume.back();
            resume.pop_back();
        }
        if (t.nodes[at].childs >= 0)
        {
            if (resume.size() >= (size_t)MAX_NODE_DEPTH)
                return Fault(c, "keyframer node %u lies deeper than %d levels",
                             t.nodes[t.nodes[at].childs].id, MAX_NODE_DEPTH);
            resume.push_back(t.nodes[at].next);
            at = t.nodes[at].childs;
        }
        else
            at = t.nodes[at].next;
    }
}

static bool CheckFile(ChunkCheck& c)
{
    if (c.size < 6)
        return Fault(c, "%zu bytes are too few for a 3DS file", c.size);
    unsigned id = Word(c.data);
    unsigned long length = Dword(c.data + 2);
    if (id != CHUNK_M3DMAGIC && id != CHUNK_MLIBMAGIC && id != CHUNK_CMAGIC && id != CHUNK_MDATA)
        return Fault(c, "its first chunk %04X is not that of a 3DS file", id);
    if (length < 6 || length > c.size)
        return Fault(c, "its first chunk claims %lu bytes of %zu (cut short?)", length, c.size);
    ChunkPlace place = id == CHUNK_MDATA ? PLACE_MDATA : PLACE_FILE;
    return CheckList(c, 6, length, place, nullptr) && CheckNodes(c);
}

static Lib3dsBool MemoryError(void* self)
{
    return ((MemoryFile*)self)->failed ? LIB3DS_TRUE : LIB3DS_FALSE;
}

static long MemorySeek(void* self, long offset, Lib3dsIoSeek origin)
{
    MemoryFile* m = (MemoryFile*)self;
    long base = origin == LIB3DS_SEEK_SET   ? 0
                : origin == LIB3DS_SEEK_CUR ? (long)m->position
                                            : (long)m->size;
    if (offset < -base)
    {
        m->failed = true;
        return -1;
    }
    m->position = (size_t)(base + offset);
    return 0;
}

static long MemoryTell(void* self)
{
    return (long)((MemoryFile*)self)->position;
}

// Bytes past the data or the budget read as zeros, which ends lib3ds's chunk loops.
static size_t MemoryRead(void* self, void* buffer, size_t size)
{
    MemoryFile* m = (MemoryFile*)self;
    size_t available = m->position < m->size ? m->size - m->position : 0;
    size_t count = size < available ? size : available;
    if (size > m->budget)
        count = 0;
    m->budget -= size < m->budget ? size : m->budget;
    if (count > 0)
        memcpy(buffer, m->data + m->position, count);
    memset((unsigned char*)buffer + count, 0, size - count);
    m->position += count;
    if (count < size)
        m->failed = true;
    return count;
}

static size_t MemoryWrite(void*, const void*, size_t)
{
    return 0;
}

Lib3dsFile* Orla3DS::Read3DSData(const unsigned char* data, size_t size, const char* label)
{
    ChunkCheck check;
    check.data = data;
    check.size = size;
    check.fault[0] = '\0';
    check.keyframerNodes = 0;
    if (!CheckFile(check))
    {
        Orla_PrintFailure("3DS file '%s' is malformed: %s\n", label, check.fault);
        return nullptr;
    }
    // lib3ds reads each byte about twice; far more means it is going round in circles.
    MemoryFile memory = {data, size, 0, 8 * size + 4096, false};
    Lib3dsIo* io =
        lib3ds_io_new(&memory, MemoryError, MemorySeek, MemoryTell, MemoryRead, MemoryWrite);
    Lib3dsFile* file = io != nullptr ? lib3ds_file_new() : nullptr;
    bool read = file != nullptr && lib3ds_file_read(file, io);
    if (io != nullptr)
        lib3ds_io_free(io);
    if (read && !memory.failed)
        return file;
    if (read)
        Orla_PrintFailure("3DS file '%s' is malformed: its chunks lead outside the file\n", label);
    if (file != nullptr)
        lib3ds_file_free(file);
    return nullptr;
}
