// Fuzz target: the Memory Server's record handling, a client's byte stream in
// and replies out. The input gives the block size (two bytes, 1 to 65536),
// the length of the pieces the stream arrives in (one byte; 0: all at once)
// and then the stream. The block is allocated at exactly its size, so a touch
// outside it is a sanitizer finding; the replies and the block's final bytes
// must match what a plain model of the block holds, compare and swap included.
// Watches are modelled too: their answers, the limit on them, and at the end
// the pushes due, each once with the block's final bytes. So are ownerships:
// another connection owns a range chosen from the block size, where this
// client's stores are not made, and this client's own records own and free
// ranges beside it, within the limit.
#include "FuzzSupport.h"
#include "MemoryServer.h"

#include <algorithm>
#include <cstring>
#include <vector>

static const size_t RECORD = sizeof(MemoryMessage);

struct ModelWatch
{
    uint32_t address;
    int32_t length;
    bool due;
};

struct ModelRange
{
    uint32_t address;
    int32_t length;
};

static bool Overlap(size_t a, size_t n, const ModelRange& r)
{
    return n > 0 && a < size_t(r.address) + size_t(r.length) && r.address < a + n;
}

// What the stream up to the first bad record must give: the replies, the
// block, the watches and the ranges owned (other's: another connection's).
static void Model(const uint8_t* stream, size_t length, std::vector<unsigned char>& block,
                  std::vector<char>& replies, std::vector<ModelWatch>& watches,
                  const ModelRange& other, std::vector<ModelRange>& owned, bool* bad)
{
    *bad = false;
    for (size_t at = 0; at + RECORD <= length; at += RECORD)
    {
        MemoryMessage m;
        memcpy(&m, stream + at, RECORD);
        size_t inside = m.Address < block.size() ? block.size() - m.Address : 0;
        if (m.Length < 0 || m.Length > MEMORY_MESSAGE_DATA ||
            (m.Type != MEMORY_MSG_WRITE && m.Type != MEMORY_MSG_READ && m.Type != MEMORY_MSG_SWAP &&
             m.Type != MEMORY_MSG_WATCH && m.Type != MEMORY_MSG_UNWATCH &&
             m.Type != MEMORY_MSG_OWN && m.Type != MEMORY_MSG_DISOWN) ||
            (m.Type == MEMORY_MSG_SWAP && (m.Length != MEMORY_SWAP_LENGTH || inside < 4)) ||
            ((m.Type == MEMORY_MSG_WATCH || m.Type == MEMORY_MSG_OWN ||
              m.Type == MEMORY_MSG_DISOWN) &&
             m.Length < 1))
        {
            *bad = true;
            return;
        }
        size_t n = size_t(m.Length) < inside ? size_t(m.Length) : inside;
        // Bytes [from, from + count) were stored: the watches over them are due.
        auto stored = [&](size_t from, size_t count)
        {
            for (ModelWatch& w : watches)
                if (count > 0 && w.address < from + count && from < w.address + size_t(w.length))
                    w.due = true;
        };
        auto same = [&](const ModelWatch& w)
        { return w.address == m.Address && w.length == m.Length; };
        auto mine = [&](const ModelRange& r)
        { return r.address == m.Address && r.length == m.Length; };
        if (m.Type == MEMORY_MSG_WRITE)
        {
            if (Overlap(m.Address, n, other))
                continue;
            memcpy(block.data() + m.Address, m.Data, n);
            stored(m.Address, n);
            continue;
        }
        if (m.Type == MEMORY_MSG_DISOWN)
        {
            owned.erase(std::remove_if(owned.begin(), owned.end(), mine), owned.end());
            continue;
        }
        if (m.Type == MEMORY_MSG_UNWATCH)
        {
            watches.erase(std::remove_if(watches.begin(), watches.end(), same), watches.end());
            continue;
        }
        MemoryMessage reply;
        memset(&reply, 0, RECORD);
        reply.Type = MEMORY_MSG_REPLY;
        reply.Address = m.Address;
        reply.Length = m.Length;
        if (m.Type == MEMORY_MSG_SWAP && Overlap(m.Address, 4, other))
            reply.Type = MEMORY_MSG_REFUSAL;
        else if (m.Type == MEMORY_MSG_OWN)
        {
            bool known = std::any_of(owned.begin(), owned.end(), mine);
            if (n < size_t(m.Length) || Overlap(m.Address, n, other) ||
                (!known && owned.size() >= MEMORY_MAX_OWNED))
                reply.Type = MEMORY_MSG_REFUSAL;
            else
            {
                memcpy(reply.Data, block.data() + m.Address, n);
                if (!known)
                    owned.push_back(ModelRange{m.Address, m.Length});
            }
        }
        else if (m.Type == MEMORY_MSG_SWAP)
        {
            // The old word answers; the new one is stored only over the expected one.
            memcpy(reply.Data, block.data() + m.Address, 4);
            if (memcmp(block.data() + m.Address, m.Data, 4) == 0)
            {
                memcpy(block.data() + m.Address, m.Data + 4, 4);
                stored(m.Address, 4);
            }
        }
        else if (m.Type == MEMORY_MSG_WATCH)
        {
            bool known = std::any_of(watches.begin(), watches.end(), same);
            if (n < size_t(m.Length) || (!known && watches.size() >= MEMORY_MAX_WATCHES))
                reply.Type = MEMORY_MSG_REFUSAL;
            else
            {
                memcpy(reply.Data, block.data() + m.Address, n);
                if (!known)
                    watches.push_back(ModelWatch{m.Address, m.Length, false});
            }
        }
        else
            memcpy(reply.Data, block.data() + (n > 0 ? m.Address : 0), n);
        replies.insert(replies.end(), (const char*)&reply, (const char*)&reply + RECORD);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint32_t blockSize = uint32_t(in.U16()) + 1;
    const size_t pieceLength = in.Byte();
    size_t streamLength = 0;
    const uint8_t* stream = in.Rest(&streamLength);

    unsigned char* block = new unsigned char[blockSize]();
    // Another connection's range: somewhere in the block, 1 to 64 bytes.
    ModelRange other = {blockSize * 7 / 16, int32_t(1 + blockSize % 64)};
    if (other.address + uint32_t(other.length) > blockSize)
        other.length = int32_t(blockSize - other.address);
    MemoryOwners owners;
    if (!owners.Own(1, other.address, uint32_t(other.length), 0))
        FuzzFinding("a free range cannot be owned");
    MemoryWatches watches;
    MemoryRecordStream client = {};
    std::vector<char> replies;
    std::string badRecord;
    bool taken = true;
    size_t fed = 0;
    while (taken && fed < streamLength)
    {
        size_t piece = pieceLength == 0 ? streamLength : pieceLength;
        if (piece > streamLength - fed)
            piece = streamLength - fed;
        taken = TakeMemoryRecords(block, blockSize, &client, (const char*)stream + fed, piece,
                                  &replies, &badRecord, &watches, 0, &owners);
        fed += piece;
    }

    std::vector<unsigned char> expectedBlock(blockSize, 0);
    std::vector<char> expectedReplies;
    std::vector<ModelWatch> expectedWatches;
    std::vector<ModelRange> expectedOwned;
    bool bad = false;
    Model(stream, streamLength, expectedBlock, expectedReplies, expectedWatches, other,
          expectedOwned, &bad);
    if (taken == bad)
        FuzzFinding(bad ? "a bad record was taken" : "a good stream was refused");
    if (!taken && badRecord.find("bad record") != 0)
        FuzzFinding("a refusal does not describe the bad record");
    if (replies != expectedReplies)
        FuzzFinding("the replies differ from what the block held");
    if (memcmp(block, expectedBlock.data(), blockSize) != 0)
        FuzzFinding("the block differs from what the writes stored");

    // The pushes due now: one per range stored into since it was watched.
    std::vector<char> pushes;
    watches.AppendPushes(0, block, &pushes);
    std::vector<std::string> got, expected;
    for (size_t at = 0; at + RECORD <= pushes.size(); at += RECORD)
        got.push_back(std::string(pushes.data() + at, RECORD));
    for (const ModelWatch& w : expectedWatches)
    {
        if (!w.due)
            continue;
        MemoryMessage push;
        memset(&push, 0, RECORD);
        push.Type = MEMORY_MSG_PUSH;
        push.Address = w.address;
        push.Length = w.length;
        memcpy(push.Data, block + w.address, size_t(w.length));
        expected.push_back(std::string((const char*)&push, RECORD));
    }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    if (got != expected)
        FuzzFinding("the pushes differ from the watches that stores touched");
    if (watches.Count(0) != expectedWatches.size())
        FuzzFinding("the number of watches differs");
    watches.Forget(0);
    if (watches.HasDue(0) || watches.Count(0) != 0)
        FuzzFinding("a forgotten connection still watches");
    if (owners.Count(0) != expectedOwned.size())
        FuzzFinding("the number of ranges owned differs");
    std::vector<MemoryOwners::Range> ended;
    owners.Forget(0, &ended);
    if (ended.size() != expectedOwned.size() || owners.Count(0) != 0)
        FuzzFinding("a closed connection's ranges were not all freed");
    // Every range it held is free now, and the other's is still owned.
    for (const MemoryOwners::Range& r : ended)
        if (owners.Blocks(1, r.address, r.length))
            FuzzFinding("a freed range still blocks stores");
    if (!owners.Blocks(0, other.address, uint32_t(other.length)))
        FuzzFinding("the other connection's range no longer blocks stores");
    delete[] block;
    return 0;
}
