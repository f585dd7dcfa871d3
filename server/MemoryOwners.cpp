/*
 * Keeps two views of ownership in step: each connection's own list, which Own, Disown and Forget
 * change, and a page index, which answers whether a store meets another's range. A change to a
 * list is made in the index and in total_ as well; if total_ fell to zero too early, Blocks would
 * let stores through unchecked. Nothing here locks, so calls must not overlap.
 */
#include "MemoryOwners.h"

static const int PAGE_SHIFT = 6; // 64-byte pages: a range or a store spans at most two

// length must not be 0, or the subtraction gives the page before, or wraps at address 0. Address
// 60 with length 8 ends at byte 67, so page 1.
static uint32_t LastPage(uint32_t address, uint32_t length)
{
    return (uint32_t)(((uint64_t)address + length - 1) >> PAGE_SHIFT);
}

void MemoryOwners::Index(int connection, const Range& range)
{
    for (uint32_t page = range.address >> PAGE_SHIFT; page <= LastPage(range.address, range.length);
         page++)
        pages_[page].push_back(Entry{connection, range.address, range.length});
}

void MemoryOwners::Unindex(int connection, const Range& range)
{
    for (uint32_t page = range.address >> PAGE_SHIFT; page <= LastPage(range.address, range.length);
         page++)
    {
        auto found = pages_.find(page);
        if (found == pages_.end())
            continue;
        std::vector<Entry>& entries = found->second;
        for (size_t i = 0; i < entries.size(); i++)
            if (entries[i].connection == connection && entries[i].address == range.address &&
                entries[i].length == range.length)
            {
                // Order within a page does not matter, so the last entry fills the gap.
                entries[i] = entries.back();
                entries.pop_back();
                break;
            }
        if (entries.empty())
            pages_.erase(found);
    }
}

// Ranges are half-open: an owned [64, 72) blocks a store at 71 but not one at 72.
bool MemoryOwners::BlocksOwned(int connection, uint32_t address, uint32_t n) const
{
    uint64_t end = (uint64_t)address + n;
    for (uint32_t page = address >> PAGE_SHIFT; page <= LastPage(address, n); page++)
    {
        auto found = pages_.find(page);
        if (found == pages_.end())
            continue;
        for (const Entry& entry : found->second)
            if (entry.connection != connection && entry.address < end &&
                address < (uint64_t)entry.address + entry.length)
                return true;
    }
    return false;
}

bool MemoryOwners::Own(int connection, uint32_t address, uint32_t length, unsigned flags)
{
    // Tested before sets_[connection] can create a set, so a refused newcomer leaves no empty one
    // behind.
    if (connection < 0 || length == 0 || BlocksOwned(connection, address, length))
        return false;
    Set& set = sets_[connection];
    for (int i = 0; i < set.count; i++)
        if (set.ranges[i].address == address && set.ranges[i].length == length)
        {
            // Index entries hold no flags, so they stay as they are.
            set.ranges[i].flags = flags;
            return true;
        }
    if (set.count >= MEMORY_MAX_OWNED)
        return false;
    set.ranges[set.count] = Range{address, length, flags};
    Index(connection, set.ranges[set.count]);
    set.count++;
    total_++;
    return true;
}

void MemoryOwners::Disown(int connection, uint32_t address, uint32_t length)
{
    auto found = sets_.find(connection);
    if (found == sets_.end())
        return;
    Set& set = found->second;
    for (int i = 0; i < set.count; i++)
    {
        if (set.ranges[i].address != address || set.ranges[i].length != length)
            continue;
        // Unindexed first, as the next line overwrites the slot this range is read from.
        Unindex(connection, set.ranges[i]);
        set.ranges[i] = set.ranges[--set.count];
        total_--;
        if (set.count == 0)
            sets_.erase(found);
        return;
    }
}

void MemoryOwners::Forget(int connection, std::vector<Range>* ended)
{
    auto found = sets_.find(connection);
    if (found == sets_.end())
        return;
    Set& set = found->second;
    for (int i = 0; i < set.count; i++)
    {
        Unindex(connection, set.ranges[i]);
        ended->push_back(set.ranges[i]);
    }
    // Read before the erase, which destroys the set.
    total_ -= (size_t)set.count;
    sets_.erase(found);
}

size_t MemoryOwners::Count(int connection) const
{
    auto found = sets_.find(connection);
    return found == sets_.end() ? 0 : (size_t)found->second.count;
}
