// The ranges of the block that connections own, indexed by 64-byte page so
// that a store asks about one or two pages (and nothing at all while nobody
// owns a byte), and each connection's few ranges with their flags.
#ifndef KOLM_MEMORYOWNERS_H
#define KOLM_MEMORYOWNERS_H

#include "MemoryProtocol.h"

#include <cstddef>
#include <stdint.h>
#include <unordered_map>
#include <vector>

class MemoryOwners
{
  public:
    struct Range
    {
        uint32_t address;
        uint32_t length;
        unsigned flags;
    };

    // Owns [address, address + length) for connection (a small number, such
    // as its descriptor); the range lies inside the block. True when it is
    // owned now (also when it was already: its flags become these); false
    // when another connection owns a byte of it or this one already owns
    // MEMORY_MAX_OWNED ranges.
    bool Own(int connection, uint32_t address, uint32_t length, unsigned flags);
    // Ends the ownership of exactly this range; nothing when there is none.
    void Disown(int connection, uint32_t address, uint32_t length);
    // Ends every ownership of the connection and appends its ranges to *ended.
    void Forget(int connection, std::vector<Range>* ended);
    // Whether a store of n bytes at address by connection (-1: a datagram)
    // would touch a byte that another connection owns.
    bool Blocks(int connection, uint32_t address, uint32_t n) const
    {
        return total_ != 0 && n != 0 && BlocksOwned(connection, address, n);
    }

    size_t Count(int connection) const;

  private:
    struct Entry
    {
        int connection;
        uint32_t address;
        uint32_t length;
    };
    struct Set
    {
        Range ranges[MEMORY_MAX_OWNED];
        int count = 0;
    };

    bool BlocksOwned(int connection, uint32_t address, uint32_t n) const;
    void Index(int connection, const Range& range);
    void Unindex(int connection, const Range& range);

    std::unordered_map<int, Set> sets_;                      // by connection
    std::unordered_map<uint32_t, std::vector<Entry>> pages_; // page number: its owned ranges
    size_t total_ = 0;
};

#endif
