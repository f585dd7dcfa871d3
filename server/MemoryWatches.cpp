/*
 * Keeps two views of the same watches in step: a set of ranges for each connection, and an index
 * from page number to the slots whose ranges touch that page. A store goes through the index, sets
 * a due bit for each range it overlaps and lists the connection unless it is listed already. The
 * caller collects that list with TakeDueConnections and turns due bits into messages with
 * AppendPushes. A push copies the block as it is at that moment, so several stores into one range
 * before it lead to one push. Nothing here locks, so calls must not overlap.
 */
#include "MemoryWatches.h"

#include <cstring>

static const int PAGE_SHIFT = 6; // 64-byte pages: a range or a store spans at most two

MemoryWatches::Set* MemoryWatches::Find(int connection) const
{
    if (connection < 0 || (size_t)connection >= sets_.size())
        return nullptr;
    return sets_[(size_t)connection].get();
}

void MemoryWatches::Index(int connection, int slot, const Range& range)
{
    // A range of 8 bytes at address 60 ends at 67, so it is entered under pages 0 and 1. A length
    // of zero would put the last byte before the first, which is why Watch refuses it.
    uint32_t last = (range.address + range.length - 1) >> PAGE_SHIFT;
    for (uint32_t page = range.address >> PAGE_SHIFT; page <= last; page++)
        pages_[page].push_back(Entry{connection, slot});
}

void MemoryWatches::Unindex(int connection, int slot, const Range& range)
{
    uint32_t last = (range.address + range.length - 1) >> PAGE_SHIFT;
    for (uint32_t page = range.address >> PAGE_SHIFT; page <= last; page++)
    {
        auto found = pages_.find(page);
        if (found == pages_.end())
            continue;
        std::vector<Entry>& entries = found->second;
        for (size_t i = 0; i < entries.size(); i++)
            if (entries[i].connection == connection && entries[i].slot == slot)
            {
                entries[i] = entries.back();
                entries.pop_back();
                break;
            }
        if (entries.empty())
            pages_.erase(found);
    }
}

// Index entries name a range by its slot, so a range that moves within its set must be renumbered
// here. Unwatch removes the freed slot's entries first; otherwise two ranges could bear the same
// number on one page.
void MemoryWatches::Reslot(int connection, int from, int to, const Range& range)
{
    uint32_t last = (range.address + range.length - 1) >> PAGE_SHIFT;
    for (uint32_t page = range.address >> PAGE_SHIFT; page <= last; page++)
        for (Entry& entry : pages_[page])
            if (entry.connection == connection && entry.slot == from)
                entry.slot = to;
}

bool MemoryWatches::Watch(int connection, uint32_t address, uint32_t length)
{
    if (connection < 0 || length == 0)
        return false;
    if ((size_t)connection >= sets_.size())
        sets_.resize((size_t)connection + 1);
    std::unique_ptr<Set>& set = sets_[(size_t)connection];
    if (!set)
        set.reset(new Set());
    // Checked before the limit, so that repeating a watch succeeds even when the set is full, and
    // adds no second entry.
    for (int i = 0; i < set->count; i++)
        if (set->ranges[i].address == address && set->ranges[i].length == length)
            return true;
    if (set->count >= MEMORY_MAX_WATCHES)
        return false;
    int slot = set->count++;
    set->ranges[slot] = Range{address, length};
    // A new watch starts with no push owed. The mask has 64 bits, so MEMORY_MAX_WATCHES must not
    // exceed 64.
    set->due &= ~(1ull << slot);
    Index(connection, slot, set->ranges[slot]);
    total_++;
    return true;
}

void MemoryWatches::Unwatch(int connection, uint32_t address, uint32_t length)
{
    Set* set = Find(connection);
    if (set == nullptr)
        return;
    for (int i = 0; i < set->count; i++)
    {
        if (set->ranges[i].address != address || set->ranges[i].length != length)
            continue;
        Unindex(connection, i, set->ranges[i]);
        // The last range takes the freed slot, its due mark with it.
        int last = set->count - 1;
        // Read before the bits are cleared, or the moved range would lose its push. If slot 0 of
        // three ends while slot 2 is due, slot 2 moves to 0 and bit 0 is set in place of bit 2.
        bool lastDue = (set->due >> last) & 1;
        set->due &= ~(1ull << i);
        set->due &= ~(1ull << last);
        if (i != last)
        {
            set->ranges[i] = set->ranges[last];
            Reslot(connection, last, i, set->ranges[i]);
            if (lastDue)
                set->due |= 1ull << i;
        }
        set->count--;
        total_--;
        return;
    }
}

void MemoryWatches::Forget(int connection)
{
    Set* set = Find(connection);
    if (set == nullptr)
        return;
    for (int i = 0; i < set->count; i++)
        Unindex(connection, i, set->ranges[i]);
    total_ -= (size_t)set->count;
    // The connection may still stand in due_; TakeDueConnections then finds no set for it and
    // clears no flag.
    sets_[(size_t)connection].reset();
}

void MemoryWatches::Stored(uint32_t address, uint32_t n)
{
    if (total_ == 0 || n == 0)
        return;
    uint32_t end = address + n; // inside the block, so no overflow
    uint32_t last = (end - 1) >> PAGE_SHIFT;
    for (uint32_t page = address >> PAGE_SHIFT; page <= last; page++)
    {
        auto found = pages_.find(page);
        if (found == pages_.end())
            continue;
        for (const Entry& entry : found->second)
        {
            Set* set = sets_[(size_t)entry.connection].get();
            const Range& r = set->ranges[entry.slot];
            // Sharing a page is not enough, so the bytes are compared. With 60 to 67 watched, a
            // store of 4 bytes at 64 marks the range and one at 68 does not, though both lie on
            // page 1.
            if (r.address >= end || address >= r.address + r.length)
                continue;
            set->due |= 1ull << entry.slot;
            if (!set->listed)
            {
                set->listed = true;
                due_.push_back(entry.connection);
            }
        }
    }
}

bool MemoryWatches::HasDue(int connection) const
{
    Set* set = Find(connection);
    return set != nullptr && set->due != 0;
}

size_t MemoryWatches::AppendPushes(int connection, const unsigned char* memory,
                                   std::vector<char>* out)
{
    Set* set = Find(connection);
    if (set == nullptr || set->due == 0)
        return 0;
    size_t before = out->size();
    int count = __builtin_popcountll(set->due);
    out->resize(before + (size_t)count * sizeof(MemoryMessage));
    char* at = out->data() + before;
    // Each step drops the lowest set bit, so pushes are laid out in slot order. Every range must
    // lie inside the block and fit in Data, as the copy checks neither.
    for (uint64_t due = set->due; due != 0; due &= due - 1)
    {
        const Range& r = set->ranges[__builtin_ctzll(due)];
        MemoryMessage push;
        memset(&push, 0, sizeof push);
        push.Type = MEMORY_MSG_PUSH;
        push.Address = r.address;
        push.Length = (int32_t)r.length;
        memcpy(push.Data, memory + r.address, r.length);
        memcpy(at, &push, sizeof push);
        at += sizeof push;
    }
    set->due = 0;
    return out->size() - before;
}

void MemoryWatches::TakeDueConnections(std::vector<int>* connections)
{
    connections->clear();
    connections->swap(due_);
    for (int connection : *connections)
    {
        Set* set = Find(connection);
        // Only the listing is cleared, not the due bits, so a connection whose pushes are still
        // waiting is listed again by the next store that touches one of its ranges.
        if (set != nullptr)
            set->listed = false;
    }
}

size_t MemoryWatches::Count(int connection) const
{
    Set* set = Find(connection);
    return set == nullptr ? 0 : (size_t)set->count;
}
