// Fuzz target: the Memory Server's record handling, a client's byte stream in
// and replies out. The input gives the block size (two bytes, 1 to 65536),
// the length of the pieces the stream arrives in (one byte; 0: all at once)
// and then the stream. The block is allocated at exactly its size, so a touch
// outside it is a sanitizer finding; the replies and the block's final bytes
// must match what a plain model of the block holds, compare and swap included.
#include "FuzzSupport.h"
#include "MemoryServer.h"

#include <cstring>
#include <vector>

static const size_t RECORD = sizeof(MemoryMessage);

// What the stream up to the first bad record must give: the replies, the block.
static void Model(const uint8_t* stream, size_t length, std::vector<unsigned char>& block,
                  std::vector<char>& replies, bool* bad)
{
    *bad = false;
    for (size_t at = 0; at + RECORD <= length; at += RECORD)
    {
        MemoryMessage m;
        memcpy(&m, stream + at, RECORD);
        size_t inside = m.Address < block.size() ? block.size() - m.Address : 0;
        if (m.Length < 0 || m.Length > MEMORY_MESSAGE_DATA ||
            (m.Type != MSG_WRITE && m.Type != MSG_READ && m.Type != MSG_SWAP) ||
            (m.Type == MSG_SWAP && (m.Length != MEMORY_SWAP_LENGTH || inside < 4)))
        {
            *bad = true;
            return;
        }
        size_t n = size_t(m.Length) < inside ? size_t(m.Length) : inside;
        if (m.Type == MSG_WRITE)
        {
            memcpy(block.data() + m.Address, m.Data, n);
            continue;
        }
        MemoryMessage reply;
        memset(&reply, 0, RECORD);
        reply.Type = MSG_REPLY;
        reply.Address = m.Address;
        reply.Length = m.Length;
        if (m.Type == MSG_SWAP)
        {
            // The old word answers; the new one is stored only over the expected one.
            memcpy(reply.Data, block.data() + m.Address, 4);
            if (memcmp(block.data() + m.Address, m.Data, 4) == 0)
                memcpy(block.data() + m.Address, m.Data + 4, 4);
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
                                  &replies, &badRecord);
        fed += piece;
    }

    std::vector<unsigned char> expectedBlock(blockSize, 0);
    std::vector<char> expectedReplies;
    bool bad = false;
    Model(stream, streamLength, expectedBlock, expectedReplies, &bad);
    if (taken == bad)
        FuzzFinding(bad ? "a bad record was taken" : "a good stream was refused");
    if (!taken && badRecord.find("bad record") != 0)
        FuzzFinding("a refusal does not describe the bad record");
    if (replies != expectedReplies)
        FuzzFinding("the replies differ from what the block held");
    if (memcmp(block, expectedBlock.data(), blockSize) != 0)
        FuzzFinding("the block differs from what the writes stored");
    delete[] block;
    return 0;
}
