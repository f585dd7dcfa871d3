// The ranges of the block that connections watch, indexed by 64-byte page so
// that a store finds its watchers at the cost of one or two page look-ups (and
// nothing when nobody watches), and each connection's ranges due for a push.
// A due range is only marked: its push is made from the block when the
// connection can take it, so a slow reader holds at most one push per range.
#ifndef KOLM_MEMORYWATCHES_H
#define KOLM_MEMORYWATCHES_H

#include "MemoryProtocol.h"

#include <cstddef>
#include <memory>
#include <stdint.h>
#include <unordered_map>
#include <vector>

class MemoryWatches
{
  public:
    // Watches [address, address + length) for connection (a small number,
    // such as its descriptor); the range lies inside the block. True when it
    // is watched now (also when it was already); false when the connection
    // already watches MEMORY_MAX_WATCHES ranges.
    bool Watch(int connection, uint32_t address, uint32_t length);
    // Ends the watch of exactly this range; nothing when there is none.
    void Unwatch(int connection, uint32_t address, uint32_t length);
    // Ends every watch of the connection.
    void Forget(int connection);
    // n bytes at address were stored: every watch overlapping them is due.
    void Stored(uint32_t address, uint32_t n);

    bool HasDue(int connection) const;
    // Appends a push of each due range of the connection, all from the block
    // as it is now, and clears them; returns the bytes appended.
    size_t AppendPushes(int connection, const unsigned char* memory, std::vector<char>* out);
    // The connections that became due since the last call (each once; some
    // may have been pushed to or closed since).
    void TakeDueConnections(std::vector<int>* connections);

    size_t Count(int connection) const;

  private:
    struct Range
    {
        uint32_t address;
        uint32_t length;
    };
    struct Set
    {
        Range ranges[MEMORY_MAX_WATCHES];
        int count = 0;
        uint64_t due = 0; // bit i: ranges[i] waits for a push
        bool listed = false;
    };
    struct Entry
    {
        int connection;
        int slot;
    };

    Set* Find(int connection) const;
    void Index(int connection, int slot, const Range& range);
    void Unindex(int connection, int slot, const Range& range);
    void Reslot(int connection, int from, int to, const Range& range);

    std::vector<std::unique_ptr<Set>> sets_;                 // by connection
    std::unordered_map<uint32_t, std::vector<Entry>> pages_; // page number: its watches
    size_t total_ = 0;
    std::vector<int> due_;
};

#endif
