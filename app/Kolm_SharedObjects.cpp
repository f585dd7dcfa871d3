#include "Kolm_SharedObjects.h"
#include "Kolm_Identities.h"
#include "Kolm_Session.h"
#include "Kolm_Smoothing.h"
#include "Utilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace KolmLayout;

// Without watches the header and the owner words are read this often.
static const double POLL_MS = 250;
// Reads of the poses a copy learns when it joins, at most this many a frame.
static const int JOIN_READS_PER_FRAME = 8;
// A pick-up by token (a server without the swap) waits at least this long, or
// this many round trips, for a rival's word before reading its own back.
static const double TOKEN_PICK_WAIT_MS = 1000;
static const double TOKEN_PICK_ROUND_TRIPS = 4;
// The watches the session and the hands leave to the world.
static const int WORLD_WATCHES = MEMORY_MAX_WATCHES - 11 - 2;

enum PickStep
{
    PICK_IDLE,
    PICK_SWAP,    // the swap of the owner word is out
    PICK_LOOK,    // by token: the owner word read afresh
    PICK_WRITTEN, // by token: the owner word written, waiting for rivals
    PICK_CHECK    // by token: reading it back
};

struct Range
{
    RemoteMemoryRequest request = {};
    unsigned char data[MEMORY_MESSAGE_DATA];
    bool out = false; // asked, not yet taken
};

struct SharedObject
{
    Orla_CGeometricObject* node = nullptr;
    std::string name;
    float start[12];
    float pose[12];     // the world matrix as last known (start until one is)
    uint32_t owner = 0; // as last seen
    bool mine = false;  // hangs on the pointer
    float sent[12];
    bool sentValid = false;
    // The pose of an object another copy carries: watched, or read a frame.
    bool poseWatched = false;
    bool poseRead = false;
    Range poseRange;
    std::unique_ptr<PartnerPath> path;
    PickStep pick = PICK_IDLE;
    RemoteMemoryRequest pickRequest = {};
    uint32_t pickOld = 0;
    uint32_t pickExpected = 0;
    double pickUntilMs = 0;
    bool dropDue = false; // "l" came while the swap was out: won, it is laid down at once
};

enum HeaderState
{
    HEADER_UNKNOWN, // not read on this connection
    HEADER_OURS,    // this world's
    HEADER_OTHER,   // another world's: this copy runs alone
    HEADER_UNSHARED // the server cannot hold this world: its objects are this copy's
};

struct World
{
    Orla_CGeometricObject* root = nullptr;
    Orla_CGeometricObject* carrier = nullptr;
    std::vector<SharedObject> objects;
    unsigned char digest[WORLD_DIGEST_LENGTH];
    bool defaultWorld = true;
    int row = -1; // the session's row as last seen
    uint32_t me = 0;
    int watches = -1; // how this connection learns the region: -1 not chosen, 0 reads, 1 watches
    HeaderState header = HEADER_UNKNOWN;
    bool refused = false;
    bool titleDue = false; // refused before the first frame: titled again in it
    bool leaveDue = false; // refused: the identity goes back after the frame's step
    Range headerRange;
    Range endRange; // the region's last byte, watched once: the block holds it all
    std::vector<Range> ownerRanges;
    double lastPollMs = -1e9;
    int watchesUsed = 0; // the header's, the owner words', the last byte's and the poses'
    // Read before the claim: the header, and the region's last byte (a server
    // of an earlier kind closes the connection on a read beyond its block).
    Range beforeHeader;
    Range beforeEnd;
    bool beforeOut = false;
    bool closesBeyond = false; // this server closed the connection on them

    // Poses read when joining a live session.
    int joinNext = -1; // the next object whose pose is read; -1 when done
    std::vector<Range> joinReads;
};

static World TheWorld;

static int Count()
{
    return (int)TheWorld.objects.size();
}

static bool AllZero(const unsigned char* p, int n)
{
    for (int i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

// The world matrix's first three rows, column by column, and back.
static void PoseOfMatrix(const float (*m)[4], float* pose)
{
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 3; r++)
            pose[c * 3 + r] = m[c][r];
}

static void MatrixOfPose(const float* pose, float (*m)[4])
{
    for (int c = 0; c < 4; c++)
    {
        for (int r = 0; r < 3; r++)
            m[c][r] = pose[c * 3 + r];
        m[c][3] = c == 3 ? 1.0f : 0.0f;
    }
}

static bool PoseIsFinite(const float* pose)
{
    for (int i = 0; i < 12; i++)
        if (!std::isfinite(pose[i]) || std::fabs(pose[i]) > 1e6f)
            return false;
    return true;
}

// A top-level node's local matrix is its world matrix.
static void PlaceNode(SharedObject& o, const float* pose)
{
    MatrixOfPose(pose, o.node->LocalTransformationMatrix);
}

static std::string CarrierName(uint32_t owner)
{
    const IdentityRow* r = RowOfIdentity((int)owner);
    return r != nullptr ? r->name : std::to_string(owner);
}

static void SayCarried(const SharedObject& o, uint32_t owner)
{
    if (TheWorld.defaultWorld)
        printf("The post is carried by client %s.\n", CarrierName(owner).c_str());
    else
        printf("The object '%s' is carried by client %s.\n", o.name.c_str(),
               CarrierName(owner).c_str());
}

// Whether the copy that holds owner is gone: its identity is no longer held
// with a live heartbeat. A copy in session for less than a lease cannot tell
// yet, and takes it as alive.
static bool OwnerGone(uint32_t owner)
{
    const IdentityRow* r = RowOfIdentity((int)owner);
    if (r == nullptr)
        return true;
    if (owner == TheWorld.me)
        return false;
    double since = SessionHeldSince();
    if (since < 0 || MonotonicMilliseconds() - since < LEASE_MS)
        return false;
    return SessionRowOnLine(r->number - 1) == 0;
}

static void Hang(SharedObject& o)
{
    o.mine = true;
    o.sentValid = false;
    TheWorld.carrier->AddChild(o.node);
}

static void LayDown(SharedObject& o)
{
    o.mine = false;
    TheWorld.root->AddChild(o.node);
    float m[4][4];
    o.node->GetGlobalTransformationMatrix(m);
    PoseOfMatrix(m, o.pose);
}

static bool MaySend()
{
    const World& w = TheWorld;
    return w.row >= 0 && w.header == HEADER_OURS && !w.refused;
}

// --- The pose of an object another copy carries ---

static void StopFollowing(SharedObject& o)
{
    if (o.poseWatched)
    {
        UnwatchRemoteMemoryIP((unsigned short)PoseOf(Count(), (int)(&o - &TheWorld.objects[0])),
                              OBJECT_POSE_LENGTH);
        TheWorld.watchesUsed--;
    }
    o.poseWatched = false;
    o.poseRead = false;
    o.path.reset();
}

static void TakePose(SharedObject& o, const float* pose, double seenMs)
{
    if (o.mine || AllZero((const unsigned char*)pose, OBJECT_POSE_LENGTH) || !PoseIsFinite(pose))
        return;
    memcpy(o.pose, pose, sizeof o.pose);
    bool carried = o.owner != 0 && o.owner != TheWorld.me;
    if (carried && o.path != nullptr)
    {
        double position[3] = {pose[9], pose[10], pose[11]};
        AddPartnerPose(*o.path, o.name.c_str(), seenMs, position, 0, MonotonicMilliseconds());
    }
    else
        PlaceNode(o, o.pose);
}

static void Follow(SharedObject& o, int index)
{
    if (o.poseWatched || o.poseRead)
        return;
    o.path.reset(new PartnerPath());
    unsigned short at = (unsigned short)PoseOf(Count(), index);
    if (TheWorld.watches == 1 && TheWorld.watchesUsed < WORLD_WATCHES)
    {
        o.poseWatched = true;
        TheWorld.watchesUsed++;
        o.poseRange.request = RemoteMemoryRequest();
        o.poseRange.request.destination = o.poseRange.data;
        o.poseRange.out = true;
        RequestWatchOnRemoteMemoryIP(&o.poseRange.request, at, OBJECT_POSE_LENGTH, false);
    }
    else
        o.poseRead = true;
}

// --- Owner words ---

static void TakeOwner(int index, uint32_t owner)
{
    World& w = TheWorld;
    SharedObject& o = w.objects[index];
    if (o.mine && owner == 0)
    {
        // Ours, but the word was lost (a restart): it is written again.
        if (MaySend())
            WriteOnRemoteMemoryIP(&w.me, (unsigned short)OwnerOf(index), OWNER_LENGTH);
        return;
    }
    if (o.mine && owner != w.me)
    {
        // Taken from us while we were away (a stale word swapped): it lies here.
        LayDown(o);
    }
    uint32_t was = o.owner;
    o.owner = owner;
    bool carried = owner != 0 && owner != w.me && !OwnerGone(owner);
    if (carried)
        Follow(o, index);
    else if (o.poseWatched || o.poseRead)
    {
        // Dropped (or its carrier gone): it lies at the last pose its carrier wrote.
        StopFollowing(o);
        PlaceNode(o, o.pose);
    }
    if (was != owner && owner == w.me && !o.mine && o.pick == PICK_IDLE && MaySend())
    {
        // Our word, restored by another copy after a restart, but not carried
        // here any more: it is given back.
        uint32_t zero = 0;
        WriteOnRemoteMemoryIP(&zero, (unsigned short)OwnerOf(index), OWNER_LENGTH);
        o.owner = 0;
    }
}

static void TakeOwnerPiece(unsigned address, const unsigned char* data, int length)
{
    for (int i = 0; i < Count(); i++)
    {
        unsigned at = OwnerOf(i);
        if (at < address || at + OWNER_LENGTH > address + (unsigned)length)
            continue;
        uint32_t owner;
        memcpy(&owner, data + (at - address), OWNER_LENGTH);
        TakeOwner(i, owner);
    }
}

// --- The header ---

static void Title(const char* title)
{
    setWindowTitles(title);
}

static void WriteHeader()
{
    World& w = TheWorld;
    unsigned char header[WORLD_HEADER_LENGTH];
    memset(header, 0, sizeof header);
    uint32_t marker = WORLD_MARKER, count = (uint32_t)Count();
    memcpy(header + WORLD_MARKER_AT, &marker, 4);
    memcpy(header + WORLD_COUNT_AT, &count, 4);
    memcpy(header + WORLD_DIGEST_AT, w.digest, WORLD_DIGEST_LENGTH);
    WriteOnRemoteMemoryIP(header, WORLD_HEADER, WORLD_HEADER_LENGTH);
}

static void TitleRefused()
{
    std::string title = "Another world than the session's on " + std::string(SessionServerLabel());
    Title(title.c_str());
}

static std::string ShortHex(const unsigned char* digest)
{
    char text[17];
    for (int i = 0; i < 8; i++)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// The region is empty (a fresh or restarted server): what this copy last saw
// goes back, the header first, so that every copy finds it as it was.
static void WriteBack()
{
    World& w = TheWorld;
    GatherRemoteMemorySends(1);
    WriteHeader();
    for (int i = 0; i < Count(); i++)
    {
        SharedObject& o = w.objects[i];
        if (o.mine)
        {
            o.owner = w.me;
            o.sentValid = false; // written by the frame's step
        }
        else if (memcmp(o.pose, o.start, sizeof o.pose) != 0)
            WriteOnRemoteMemoryIP(o.pose, (unsigned short)PoseOf(Count(), i), OBJECT_POSE_LENGTH);
        if (o.owner != 0 && (o.owner == w.me || !OwnerGone(o.owner)))
            WriteOnRemoteMemoryIP(&o.owner, (unsigned short)OwnerOf(i), OWNER_LENGTH);
    }
    GatherRemoteMemorySends(0);
}

static void StartJoinReads()
{
    World& w = TheWorld;
    w.joinNext = 0;
    w.joinReads.assign(Count(), Range());
}

static void Refuse(const unsigned char* theirDigest);

static void TakeHeader(const unsigned char* data)
{
    World& w = TheWorld;
    uint32_t marker;
    memcpy(&marker, data + WORLD_MARKER_AT, 4);
    if (marker != WORLD_MARKER)
    {
        if (w.header == HEADER_UNSHARED || w.refused || w.row < 0)
            return;
        // Empty: the first copy holding an identity writes back what it saw.
        WriteBack();
        w.header = HEADER_OURS;
        return;
    }
    if (memcmp(data + WORLD_DIGEST_AT, w.digest, WORLD_DIGEST_LENGTH) == 0)
    {
        bool first = w.header != HEADER_OURS;
        w.header = HEADER_OURS;
        if (first)
            StartJoinReads();
        return;
    }
    if (w.refused)
        return;
    Refuse(data + WORLD_DIGEST_AT);
    w.leaveDue = true;
}

// Whether a header read holds the marker and a digest not this world's.
static bool AnotherWorld(const unsigned char* data)
{
    uint32_t marker;
    memcpy(&marker, data + WORLD_MARKER_AT, 4);
    return marker == WORLD_MARKER &&
           memcmp(data + WORLD_DIGEST_AT, TheWorld.digest, WORLD_DIGEST_LENGTH) != 0;
}

// The session is another world's: said once, and this copy runs alone.
static void Refuse(const unsigned char* theirDigest)
{
    World& w = TheWorld;
    w.header = HEADER_OTHER;
    w.refused = true;
    std::string mine = ShortHex(w.digest), theirs = ShortHex(theirDigest);
    printf("This world (digest %s) is not the session's (digest %s) on the Memory Server %s: "
           "running alone.\n",
           mine.c_str(), theirs.c_str(), SessionServerLabel());
    TitleRefused();
    w.titleDue = true;
}

// --- One connection ---

static void Begin()
{
    World& w = TheWorld;
    int n = Count();
    w.header = HEADER_UNKNOWN;
    w.watchesUsed = 0;
    w.joinNext = -1;
    w.lastPollMs = -1e9;
    w.ownerRanges.assign((OWNER_LENGTH * n + OWNER_PIECE - 1) / OWNER_PIECE, Range());
    for (SharedObject& o : w.objects)
    {
        o.poseWatched = o.poseRead = false;
        o.poseRange = Range();
        o.path.reset();
        o.pick = PICK_IDLE;
        o.sentValid = false;
    }
    if (w.watches == 1)
    {
        GatherRemoteMemorySends(1);
        w.headerRange = Range();
        w.headerRange.request.destination = w.headerRange.data;
        w.headerRange.out = true;
        RequestWatchOnRemoteMemoryIP(&w.headerRange.request, WORLD_HEADER, WORLD_HEADER_LENGTH,
                                     false);
        w.watchesUsed++;
        for (size_t k = 0; k < w.ownerRanges.size(); k++)
        {
            Range& r = w.ownerRanges[k];
            r.request.destination = r.data;
            r.out = true;
            unsigned at = WORLD_OWNERS + OWNER_PIECE * (unsigned)k;
            int length = (int)std::min<unsigned>(OWNER_PIECE, OwnerOf(n) - at);
            RequestWatchOnRemoteMemoryIP(&r.request, (unsigned short)at, length, false);
            w.watchesUsed++;
        }
        // The last byte of the region, watched and let go: refused when the
        // block ends before it.
        w.endRange = Range();
        w.endRange.request.destination = w.endRange.data;
        w.endRange.out = true;
        RequestWatchOnRemoteMemoryIP(&w.endRange.request, (unsigned short)(WorldEnd(n) - 1), 1,
                                     false);
        w.watchesUsed++;
        GatherRemoteMemorySends(0);
    }
}

static void Poll(double now)
{
    World& w = TheWorld;
    if (now - w.lastPollMs < POLL_MS || w.headerRange.out)
        return;
    for (const Range& r : w.ownerRanges)
        if (r.out)
            return;
    w.lastPollMs = now;
    GatherRemoteMemorySends(1);
    w.headerRange = Range();
    w.headerRange.request.destination = w.headerRange.data;
    w.headerRange.out = true;
    RequestTrackedFromRemoteMemoryIP(&w.headerRange.request, WORLD_HEADER, WORLD_HEADER_LENGTH);
    int n = Count();
    for (size_t k = 0; k < w.ownerRanges.size(); k++)
    {
        Range& r = w.ownerRanges[k];
        r.request = RemoteMemoryRequest();
        r.request.destination = r.data;
        r.out = true;
        unsigned at = WORLD_OWNERS + OWNER_PIECE * (unsigned)k;
        int length = (int)std::min<unsigned>(OWNER_PIECE, OwnerOf(n) - at);
        RequestTrackedFromRemoteMemoryIP(&r.request, (unsigned short)at, length);
    }
    GatherRemoteMemorySends(0);
}

static void TakeReplies()
{
    World& w = TheWorld;
    int n = Count();
    if (w.endRange.out && Finished(w.endRange.request))
    {
        w.endRange.out = false;
        if (w.endRange.request.state == REMOTE_REQUEST_ANSWERED)
        {
            UnwatchRemoteMemoryIP((unsigned short)(WorldEnd(n) - 1), 1);
            w.watchesUsed--;
        }
        else if (w.header != HEADER_UNSHARED)
        {
            w.header = HEADER_UNSHARED;
            printf("The world's %d shared objects need the Memory Server %s's block up to byte "
                   "%u, and it ends before: they are not shared.\n",
                   n, SessionServerLabel(), WorldEnd(n));
        }
    }
    if (w.header == HEADER_UNSHARED)
        return;
    if (w.headerRange.out && Finished(w.headerRange.request))
    {
        w.headerRange.out = false;
        if (w.headerRange.request.state == REMOTE_REQUEST_ANSWERED)
            TakeHeader(w.headerRange.data);
    }
    if (w.refused)
        return;
    for (size_t k = 0; k < w.ownerRanges.size(); k++)
    {
        Range& r = w.ownerRanges[k];
        if (!r.out || !Finished(r.request))
            continue;
        r.out = false;
        if (r.request.state == REMOTE_REQUEST_ANSWERED && w.header == HEADER_OURS)
            TakeOwnerPiece(WORLD_OWNERS + OWNER_PIECE * (unsigned)k, r.data,
                           std::min<int>(OWNER_PIECE,
                                         (int)(OwnerOf(n) - WORLD_OWNERS) - OWNER_PIECE * (int)k));
    }
    for (int i = 0; i < n; i++)
    {
        SharedObject& o = w.objects[i];
        if (o.poseRange.out && Finished(o.poseRange.request))
        {
            o.poseRange.out = false;
            if (o.poseRange.request.state == REMOTE_REQUEST_ANSWERED)
                TakePose(o, (const float*)o.poseRange.data,
                         o.poseWatched
                             ? o.poseRange.request.answeredMs
                             : (o.poseRange.request.sentMs + o.poseRange.request.answeredMs) / 2);
        }
        // Read a frame while it has no watch.
        if (o.poseRead && !o.poseRange.out && w.header == HEADER_OURS)
        {
            o.poseRange.request = RemoteMemoryRequest();
            o.poseRange.request.destination = o.poseRange.data;
            o.poseRange.out = true;
            RequestTrackedFromRemoteMemoryIP(&o.poseRange.request, (unsigned short)PoseOf(n, i),
                                             OBJECT_POSE_LENGTH);
        }
    }
    // The poses of a session joined, a few a frame.
    if (w.joinNext >= 0 && w.header == HEADER_OURS)
    {
        bool pending = false;
        for (int i = 0; i < w.joinNext; i++)
        {
            Range& r = w.joinReads[i];
            if (!r.out)
                continue;
            if (!Finished(r.request))
            {
                pending = true;
                continue;
            }
            r.out = false;
            if (r.request.state == REMOTE_REQUEST_ANSWERED && !w.objects[i].poseWatched &&
                !w.objects[i].poseRead)
                TakePose(w.objects[i], (const float*)r.data, r.request.answeredMs);
        }
        int asked = 0;
        GatherRemoteMemorySends(1);
        while (w.joinNext < n && asked < JOIN_READS_PER_FRAME)
        {
            Range& r = w.joinReads[w.joinNext];
            r.request.destination = r.data;
            r.out = true;
            RequestTrackedFromRemoteMemoryIP(&r.request, (unsigned short)PoseOf(n, w.joinNext),
                                             OBJECT_POSE_LENGTH);
            w.joinNext++;
            asked++;
        }
        GatherRemoteMemorySends(0);
        if (w.joinNext == n && !pending && asked == 0)
            w.joinNext = -1;
    }
}

// --- Picking up ---

static void Won(SharedObject& o)
{
    o.owner = TheWorld.me;
    StopFollowing(o);
    Hang(o);
}

static void Drop(SharedObject& o, int index);

static void LookedAtOwner(SharedObject& o, int index, uint32_t owner);

static void StepPick(SharedObject& o, int index, double now)
{
    if (o.pick == PICK_LOOK && Finished(o.pickRequest))
    {
        o.pick = PICK_IDLE;
        if (o.pickRequest.state == REMOTE_REQUEST_ANSWERED)
            LookedAtOwner(o, index, o.pickOld);
    }
    if (o.pick == PICK_WRITTEN && now >= o.pickUntilMs)
    {
        o.pick = PICK_CHECK;
        o.pickExpected = TheWorld.me;
        Track(&o.pickRequest, &o.pickOld, (unsigned short)OwnerOf(index), OWNER_LENGTH);
    }
    if (o.pick == PICK_SWAP || o.pick == PICK_CHECK)
    {
        if (!Finished(o.pickRequest))
            return;
        o.pick = PICK_IDLE;
        if (o.pickRequest.state != REMOTE_REQUEST_ANSWERED)
            return;
        if (o.pickOld == o.pickExpected)
        {
            Won(o);
            if (o.dropDue)
                Drop(o, index);
        }
        else if (o.pickOld == 0)
            TakeOwner(index, 0); // laid down meanwhile: free for the next "p"
        else
        {
            TakeOwner(index, o.pickOld);
            SayCarried(o, o.pickOld);
        }
    }
}

void PickUpSharedObject(int index)
{
    World& w = TheWorld;
    if (index < 0 || index >= Count())
        return;
    SharedObject& o = w.objects[index];
    if (o.mine || o.pick != PICK_IDLE)
        return;
    // Alone (no server, another world, no room): the object is this copy's.
    if (w.row < 0 || w.refused || w.header == HEADER_UNSHARED)
    {
        Hang(o);
        return;
    }
    if (w.header != HEADER_OURS)
        return;
    // The swap tells: the word as last seen may be a moment old (a drop on
    // its way, or the next poll not yet come). A carrier whose identity is
    // gone holds nothing: its word is the one expected.
    uint32_t expected = o.owner != 0 && OwnerGone(o.owner) ? o.owner : 0;
    o.dropDue = false;
    if (SessionServerSwaps() == 1)
    {
        o.pickExpected = expected;
        o.pick = PICK_SWAP;
        Swap(&o.pickRequest, &o.pickOld, (unsigned short)OwnerOf(index), expected, w.me, false);
        return;
    }
    // Without the swap, as an identity is claimed by token: the word is read
    // afresh (the one polled may be a moment old), written where it is free,
    // and read back once a rival's would have come; the last written stands,
    // and every other writer yields.
    o.pick = PICK_LOOK;
    Track(&o.pickRequest, &o.pickOld, (unsigned short)OwnerOf(index), OWNER_LENGTH);
}

// By token: the word as read afresh; written where it is free.
static void LookedAtOwner(SharedObject& o, int index, uint32_t owner)
{
    World& w = TheWorld;
    TakeOwner(index, owner);
    if (owner != 0 && !OwnerGone(owner))
    {
        SayCarried(o, owner);
        return;
    }
    WriteOnRemoteMemoryIP(&w.me, (unsigned short)OwnerOf(index), OWNER_LENGTH);
    double wait = TOKEN_PICK_ROUND_TRIPS * RemoteMemoryRoundTrip();
    wait = std::min(std::max(wait, TOKEN_PICK_WAIT_MS), RemoteMemoryTimeout() * 1000);
    o.pickUntilMs = MonotonicMilliseconds() + wait;
    o.pick = PICK_WRITTEN;
}

// --- Carrying ---

static void WriteCarried(SharedObject& o, int index, bool final)
{
    float m[4][4];
    o.node->GetGlobalTransformationMatrix(m);
    float pose[12];
    PoseOfMatrix(m, pose);
    memcpy(o.pose, pose, sizeof pose);
    if (!MaySend())
        return;
    if (!final && o.sentValid && memcmp(pose, o.sent, sizeof pose) == 0)
        return;
    memcpy(o.sent, pose, sizeof pose);
    o.sentValid = true;
    WriteLatestOnRemoteMemoryIP(pose, (unsigned short)PoseOf(Count(), index), OBJECT_POSE_LENGTH);
}

static void Drop(SharedObject& o, int index)
{
    // The final pose first: whoever sees the word free sees it lying there.
    WriteCarried(o, index, true);
    if (MaySend() && o.owner == TheWorld.me)
    {
        uint32_t zero = 0;
        WriteOnRemoteMemoryIP(&zero, (unsigned short)OwnerOf(index), OWNER_LENGTH);
    }
    o.owner = 0;
    LayDown(o);
}

void DropSharedObjects()
{
    World& w = TheWorld;
    GatherRemoteMemorySends(1);
    for (int i = 0; i < Count(); i++)
    {
        SharedObject& o = w.objects[i];
        if (o.mine)
            Drop(o, i);
        else if (o.pick != PICK_IDLE)
            o.dropDue = true;
    }
    GatherRemoteMemorySends(0);
}

void LeaveSharedObjects()
{
    World& w = TheWorld;
    if (SessionRow() != w.row)
        return;
    DropSharedObjects();
}

bool CarriesSharedObject(int object)
{
    return object >= 0 && object < Count() && TheWorld.objects[object].mine;
}

int SharedObjectCount()
{
    return Count();
}

int SharedWorldBeforeClaim(bool first)
{
    World& w = TheWorld;
    if (Count() == 0 || w.refused)
        return w.refused ? -1 : 1;
    if (first)
    {
        if (SessionServerSwaps() != 0)
            w.closesBeyond = false;
        w.beforeOut = false;
        if (w.closesBeyond)
            return 1;
        w.beforeHeader = Range();
        w.beforeEnd = Range();
        GatherRemoteMemorySends(1);
        Track(&w.beforeHeader.request, w.beforeHeader.data, WORLD_HEADER, WORLD_HEADER_LENGTH);
        Track(&w.beforeEnd.request, w.beforeEnd.data, (unsigned short)(WorldEnd(Count()) - 1), 1);
        GatherRemoteMemorySends(0);
        w.beforeOut = true;
        return 0;
    }
    if (!w.beforeOut)
        return 1;
    if (!Finished(w.beforeHeader.request) || !Finished(w.beforeEnd.request))
        return 0;
    w.beforeOut = false;
    if (w.beforeHeader.request.state == REMOTE_REQUEST_ANSWERED &&
        AnotherWorld(w.beforeHeader.data))
    {
        Refuse(w.beforeHeader.data + WORLD_DIGEST_AT);
        return -1;
    }
    return 1;
}

bool SharedWorldClosedOnRead()
{
    World& w = TheWorld;
    if (!w.beforeOut)
        return false;
    w.beforeOut = false;
    w.closesBeyond = true;
    return true;
}

bool SharedWorldAgreed()
{
    const World& w = TheWorld;
    if (w.refused)
        return false;
    if (w.row < 0 || w.header == HEADER_UNSHARED || w.objects.empty())
        return true;
    return w.header == HEADER_OURS;
}

// --- The frame ---

static void DrawCarriedByOthers(double now)
{
    for (SharedObject& o : TheWorld.objects)
    {
        if (o.mine || o.path == nullptr || !PartnerPathHasPose(*o.path))
            continue;
        double position[3], heading = 0;
        DrawPartnerPath(*o.path, now, position, &heading);
        float pose[12];
        memcpy(pose, o.pose, sizeof pose);
        pose[9] = (float)position[0];
        pose[10] = (float)position[1];
        pose[11] = (float)position[2];
        PlaceNode(o, pose);
    }
}

void StepSharedObjects()
{
    World& w = TheWorld;
    if (w.titleDue)
    {
        // The start titles the window by identity after the refusal.
        w.titleDue = false;
        TitleRefused();
    }
    if (Count() == 0)
        return;
    int row = SessionRow();
    double now = MonotonicMilliseconds();
    if (row != w.row)
    {
        uint32_t me = row >= 0 ? (uint32_t)IDENTITIES[row].identity : 0;
        // Another identity (or none): what hung here under the old one stays here, untracked.
        for (SharedObject& o : w.objects)
            if (o.mine && me != w.me && w.me != 0 && row >= 0)
                LayDown(o);
        w.row = row;
        if (row >= 0)
            w.me = me;
        w.watches = -1;
    }
    if (w.leaveDue)
    {
        w.leaveDue = false;
        LeaveSession();
    }
    if (w.row < 0 || w.refused)
        return;
    if (w.watches < 0)
    {
        // A server of an earlier kind whose block ends before the region
        // closed the connection on it: the world is not shared there.
        if (w.closesBeyond && SessionServerSwaps() == 0)
        {
            if (w.header != HEADER_UNSHARED && !w.defaultWorld)
                printf("The Memory Server %s has no room for the world's region: the world's "
                       "objects are not shared.\n",
                       SessionServerLabel());
            w.header = HEADER_UNSHARED;
            return;
        }
        int known = SessionServerWatches();
        if (known < 0)
            return;
        w.watches = known;
        Begin();
    }
    if (w.header == HEADER_UNSHARED)
        return;
    if (w.watches == 0)
        Poll(now);
    TakeReplies();
    if (w.refused)
    {
        w.leaveDue = false;
        LeaveSession();
        return;
    }
    // A carrier that has gone since its word was seen: the object is free.
    for (int i = 0; i < Count(); i++)
    {
        SharedObject& o = w.objects[i];
        if ((o.poseWatched || o.poseRead) && OwnerGone(o.owner))
            TakeOwner(i, o.owner);
        StepPick(o, i, now);
    }
    GatherRemoteMemorySends(1);
    for (int i = 0; i < Count(); i++)
        if (w.objects[i].mine)
            WriteCarried(w.objects[i], i, false);
    GatherRemoteMemorySends(0);
    DrawCarriedByOthers(now);
}

void SharedObjectsTakePush(const RemoteMemoryPush& push)
{
    World& w = TheWorld;
    if (push.address < WORLD_HEADER || Count() == 0 || w.refused || w.row < 0)
        return;
    int n = Count();
    if (push.address == WORLD_HEADER && push.length == WORLD_HEADER_LENGTH)
    {
        TakeHeader(push.data);
        return;
    }
    if (w.header != HEADER_OURS)
        return;
    if (push.address < WorldPoses(n))
    {
        TakeOwnerPiece(push.address, push.data, push.length);
        return;
    }
    unsigned offset = push.address - WorldPoses(n);
    int index = (int)(offset / OBJECT_POSE_LENGTH);
    if (offset % OBJECT_POSE_LENGTH == 0 && index < n && push.length == OBJECT_POSE_LENGTH &&
        w.objects[index].poseWatched)
    {
        float pose[12];
        memcpy(pose, push.data, sizeof pose);
        TakePose(w.objects[index], pose, push.receivedMs);
    }
}

void DeclareSharedWorld(const unsigned char* digest, int count, bool defaultWorld)
{
    World& w = TheWorld;
    w.defaultWorld = defaultWorld;
    memcpy(w.digest, digest, WORLD_DIGEST_LENGTH);
    w.objects.clear();
    w.objects.resize(count);
}

void SetupSharedObjects(Orla_CGeometricObject* root, Orla_CGeometricObject* carrier,
                        Orla_CGeometricObject* const* objects, const char* const* names, int count,
                        const unsigned char* digest, bool defaultWorld)
{
    World& w = TheWorld;
    w.root = root;
    w.carrier = carrier;
    w.defaultWorld = defaultWorld;
    memcpy(w.digest, digest, WORLD_DIGEST_LENGTH);
    w.objects.clear();
    w.objects.resize(count);
    for (int i = 0; i < count; i++)
    {
        SharedObject& o = w.objects[i];
        o.node = objects[i];
        o.name = names[i];
        float m[4][4];
        o.node->GetGlobalTransformationMatrix(m);
        PoseOfMatrix(m, o.start);
        memcpy(o.pose, o.start, sizeof o.pose);
    }
}
