// Where Kolm keeps its session in the Memory Server's shared memory: one row
// per identity (its slot, the claimant's token and heartbeat, its pose) and
// the times that go with them. Header-only, so that the program, its tests and
// its benchmarks read one table and never restate an offset.
//
// ONE and TWO keep the words and poses they always had; users 3 to 8 live in
// a region of their own from 2048 up: their words side by side (12 bytes
// each), then their poses of 32 bytes each (x, y, z, heading), two to a
// record. Every user's hand turn lives from 3072 up, 16 bytes each in
// identity order, four to a record.
#ifndef KOLM_LAYOUT_H
#define KOLM_LAYOUT_H

#define CLIENT_ONE 11
#define CLIENT_TWO 22
// Users 3 to 8 of a larger session.
#define CLIENT_THREE 33
#define CLIENT_FOUR 44
#define CLIENT_FIVE 55
#define CLIENT_SIX 66
#define CLIENT_SEVEN 77
#define CLIENT_EIGHT 88
#define KOLM_MAX_USERS 8

namespace KolmLayout
{
struct IdentityRow
{
    int identity;
    int number; // 1 to 8, as users and console lines count
    // Byte offsets: the slot, the token and the heartbeat are consecutive words.
    unsigned short slot, token, heartbeat;
    // The position (three doubles) and the heading (one double); for users 3
    // to 8 the heading follows the position, so one record carries the pose.
    unsigned short position, heading;
    const char* name;
    const char* claimedLine;
    const char* consoleTitle;
    // What another value in the slot means: for ONE, that the shared memory
    // belongs to some other program (no identity is taken); for the others,
    // nothing (the slot is free).
    bool strangerBlocks;
    // ONE and TWO: the rows of a session of two, read as they always were.
    bool original;
};

// The bytes of an identity's words: slot, token, heartbeat.
constexpr int WORDS_LENGTH = 12;
constexpr int POSITION_LENGTH = 3 * sizeof(double);
constexpr int HEADING_LENGTH = sizeof(double);
// Users 3 to 8: position and heading in one record.
constexpr int POSE_LENGTH = POSITION_LENGTH + HEADING_LENGTH;

constexpr unsigned short FURTHER_WORDS = 2048;
constexpr unsigned short FURTHER_POSES = 2176;

constexpr IdentityRow FurtherRow(int n, int identity, const char* name, const char* line,
                                 const char* title)
{
    return {identity,
            n,
            (unsigned short)(FURTHER_WORDS + WORDS_LENGTH * (n - 3)),
            (unsigned short)(FURTHER_WORDS + WORDS_LENGTH * (n - 3) + 4),
            (unsigned short)(FURTHER_WORDS + WORDS_LENGTH * (n - 3) + 8),
            (unsigned short)(FURTHER_POSES + POSE_LENGTH * (n - 3)),
            (unsigned short)(FURTHER_POSES + POSE_LENGTH * (n - 3) + POSITION_LENGTH),
            name,
            line,
            title,
            false,
            false};
}

constexpr IdentityRow IDENTITIES[KOLM_MAX_USERS] = {
    {CLIENT_ONE, 1, 44, 48, 52, 800, 960, "ONE", "Sou o cliente UM!\n", "Client ONE !!", true,
     true},
    {CLIENT_TWO, 2, 88, 92, 96, 1600, 1760, "TWO", "Sou o cliente DOIS!\n", "Client TWO !!", false,
     true},
    FurtherRow(3, CLIENT_THREE, "3", "Sou o cliente 3!\n", "Client 3 !!"),
    FurtherRow(4, CLIENT_FOUR, "4", "Sou o cliente 4!\n", "Client 4 !!"),
    FurtherRow(5, CLIENT_FIVE, "5", "Sou o cliente 5!\n", "Client 5 !!"),
    FurtherRow(6, CLIENT_SIX, "6", "Sou o cliente 6!\n", "Client 6 !!"),
    FurtherRow(7, CLIENT_SEVEN, "7", "Sou o cliente 7!\n", "Client 7 !!"),
    FurtherRow(8, CLIENT_EIGHT, "8", "Sou o cliente 8!\n", "Client 8 !!"),
};
constexpr int IDENTITY_COUNT = KOLM_MAX_USERS;

// The row of a user number (1 to 8) or of an identity value; null for others.
constexpr const IdentityRow* RowOfNumber(int number)
{
    return number >= 1 && number <= KOLM_MAX_USERS ? &IDENTITIES[number - 1] : nullptr;
}
constexpr const IdentityRow* RowOfIdentity(int identity)
{
    for (const IdentityRow& r : IDENTITIES)
        if (r.identity == identity)
            return &r;
    return nullptr;
}

// The words of every identity as whole records: ONE's, TWO's, and users 3 to
// 8's side by side in two.
struct WordsRecord
{
    unsigned short address;
    int length;
};
constexpr WordsRecord WORDS_RECORDS[4] = {
    {IDENTITIES[0].slot, WORDS_LENGTH},
    {IDENTITIES[1].slot, WORDS_LENGTH},
    {FURTHER_WORDS, 3 * WORDS_LENGTH},
    {(unsigned short)(FURTHER_WORDS + 3 * WORDS_LENGTH), 3 * WORDS_LENGTH}};
static_assert(WORDS_RECORDS[3].address + WORDS_RECORDS[3].length ==
                  IDENTITIES[KOLM_MAX_USERS - 1].slot + WORDS_LENGTH,
              "the records hold every identity's words");

// Each user's hand turn: the unit quaternion x, y, z, w of its hand's turn
// in the user's frame, as floats; all zeros for a hand never turned. Users in
// identity order, four to a record, so that a session of two reads one.
constexpr unsigned short HANDS = 3072;
constexpr int HAND_LENGTH = 4 * sizeof(float);
constexpr int HANDS_PER_RECORD = 4;
constexpr int HAND_RECORD_LENGTH = HANDS_PER_RECORD * HAND_LENGTH;
constexpr int HAND_RECORDS = KOLM_MAX_USERS / HANDS_PER_RECORD;
constexpr unsigned short HandOfRow(int row)
{
    return (unsigned short)(HANDS + HAND_LENGTH * row);
}
constexpr unsigned short HandRecord(int k)
{
    return (unsigned short)(HANDS + HAND_RECORD_LENGTH * k);
}
static_assert(HAND_RECORD_LENGTH == 64 && HAND_RECORDS * HANDS_PER_RECORD == KOLM_MAX_USERS,
              "the hands fill two records");
static_assert(HANDS >= FURTHER_POSES + POSE_LENGTH * (KOLM_MAX_USERS - 2),
              "the hands lie past the poses");

// The first byte past everything above: the block a session needs.
constexpr unsigned BLOCK_NEEDED = HANDS + HAND_RECORDS * HAND_RECORD_LENGTH;

// Bytes no row uses, between TWO's heading and the words of users 3 to 8.
constexpr unsigned short UNUSED_GAP = 1768;
static_assert(UNUSED_GAP >= 1760 + HEADING_LENGTH && UNUSED_GAP + 64 <= FURTHER_WORDS,
              "a gap of a record");

// An identity whose heartbeat has not moved for this long is free.
constexpr double LEASE_MS = 3000;
// A holder moves its heartbeat this often.
constexpr double HEARTBEAT_MS = 100;
// A link that moves nothing for this long is taken as lost: a lease and a
// second, so that a silent link is noticed soon after the others see us go.
constexpr double DEFAULT_TIMEOUT_S = LEASE_MS / 1000 + 1;

// The world's shared objects, from 4096 up: a header of one record (a
// marker that a live session wrote it, the object count, the digest of the
// session's world, all zeros for the default world), then each object's
// owner word (0 free, else its carrier's identity), then from the next
// record's start each object's pose: its world matrix's first three rows,
// column by column (12 floats), all zeros while it lies at its start.
constexpr unsigned short WORLD_HEADER = 4096;
constexpr int WORLD_HEADER_LENGTH = 64;
constexpr unsigned WORLD_MARKER = 0x4457574bu; // "KWWD" in the block
constexpr int WORLD_MARKER_AT = 0;             // within the header
constexpr int WORLD_COUNT_AT = 4;
constexpr int WORLD_DIGEST_AT = 8;
constexpr int WORLD_DIGEST_LENGTH = 32;
constexpr unsigned short WORLD_OWNERS = WORLD_HEADER + WORLD_HEADER_LENGTH;
constexpr int OWNER_LENGTH = 4;
// The owner words are watched in pieces of one record.
constexpr int OWNER_PIECE = 64;
constexpr int OBJECT_POSE_LENGTH = 12 * sizeof(float);
// The most objects a world may share: the room of the default 64 KiB block.
constexpr int MAX_SHARED_OBJECTS = 1024;

constexpr unsigned WorldPoses(int count)
{
    return WORLD_OWNERS + (OWNER_LENGTH * count + OWNER_PIECE - 1) / OWNER_PIECE * OWNER_PIECE;
}
constexpr unsigned OwnerOf(int object)
{
    return WORLD_OWNERS + OWNER_LENGTH * object;
}
constexpr unsigned PoseOf(int count, int object)
{
    return WorldPoses(count) + OBJECT_POSE_LENGTH * object;
}
// The first byte past a world of count objects.
constexpr unsigned WorldEnd(int count)
{
    return PoseOf(count, count);
}
static_assert(WORLD_HEADER >= BLOCK_NEEDED, "the world lies past the identities");
static_assert(WorldEnd(256) <= 65536, "256 objects fit the default block");
static_assert(WorldEnd(MAX_SHARED_OBJECTS) <= 65536, "the most objects fit the default block");
// The default world's one shared object, the post.
static_assert(OwnerOf(0) == 4160 && PoseOf(1, 0) == 4224, "the post's words");

static_assert(IDENTITIES[1].slot - IDENTITIES[0].slot >= WORDS_LENGTH, "words apart");
static_assert(IDENTITIES[2].slot >= 2048 && IDENTITIES[7].slot + WORDS_LENGTH <= FURTHER_POSES,
              "the words of users 3 to 8 lie before their poses");
static_assert(RowOfIdentity(CLIENT_EIGHT)->number == 8, "one row per user");
} // namespace KolmLayout

#endif
