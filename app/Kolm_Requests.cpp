/*
 * Starts requests that the caller's RemoteMemoryRequest objects follow, and reads their outcome
 * from the state there, so nothing here waits. For gathered reads, Need fills a SpanSet, SendSpans
 * sends it, and once SpansDone holds, TakeSpan copies bytes out. The set must stay in place
 * meanwhile, since each request's destination is its span's own buffer.
 */
#include "Kolm_Requests.h"

#include <cstring>
#include <sys/random.h>
#include <unistd.h>

bool Finished(const RemoteMemoryRequest& r)
{
    return r.state == REMOTE_REQUEST_ANSWERED || r.state == REMOTE_REQUEST_SKIPPED ||
           r.state == REMOTE_REQUEST_REFUSED;
}

void Track(RemoteMemoryRequest* r, void* destination, unsigned short address, int length)
{
    r->destination = destination;
    RequestTrackedFromRemoteMemoryIP(r, address, length);
}

void Swap(RemoteMemoryRequest* r, uint32_t* old, unsigned short address, uint32_t expected,
          uint32_t desired, bool probe)
{
    r->destination = old;
    RequestSwapOnRemoteMemoryIP(r, address, expected, desired, probe);
}

uint32_t NewToken(uint32_t other)
{
    uint32_t token = 0;
    // The clock and process id stand in when getrandom falls short, and pass the same test.
    while (token == 0 || token == other)
        if (getrandom(&token, sizeof token, 0) != (ssize_t)sizeof token)
            token = (uint32_t)((long)MonotonicMilliseconds() ^ ((long)getpid() << 16));
    return token;
}

void Need(SpanSet& set, unsigned short address, int length, bool shared)
{
    if (set.count > 0)
    {
        ReadSpan& last = set.spans[set.count - 1];
        // The further end wins, so a read inside the span never shortens it.
        int end = address + length > last.address + last.length ? address + length
                                                                : last.address + last.length;
        // Gaps are read too: 8 bytes at 100, then 8 at 120, become 28 at 100. A lower address
        // starts a new span.
        if (shared && last.shared && address >= last.address &&
            end - last.address <= MEMORY_MESSAGE_DATA)
        {
            last.length = end - last.address;
            return;
        }
    }
    if (set.count == MAX_SPANS)
        return;
    ReadSpan& span = set.spans[set.count++];
    span.address = address;
    span.length = length;
    span.shared = shared;
}

void SendSpans(SpanSet& set)
{
    for (int i = 0; i < set.count; i++)
        Track(&set.spans[i].request, set.spans[i].data, set.spans[i].address, set.spans[i].length);
}

bool SpansDone(const SpanSet& set)
{
    // An empty set is done at once; refused reads count as done too.
    for (int i = 0; i < set.count; i++)
        if (!Finished(set.spans[i].request))
            return false;
    return true;
}

const ReadSpan* SpanOf(const SpanSet& set, unsigned short address)
{
    for (int i = 0; i < set.count; i++)
        if (address >= set.spans[i].address && address < set.spans[i].address + set.spans[i].length)
            return &set.spans[i];
    return nullptr;
}

bool TakeSpan(const SpanSet& set, unsigned short address, int length, void* out)
{
    // One span must hold the whole range; pieces from two are not joined.
    for (int i = 0; i < set.count; i++)
    {
        const ReadSpan& span = set.spans[i];
        if (address >= span.address && address + length <= span.address + span.length)
        {
            memcpy(out, span.data + (address - span.address), (size_t)length);
            return true;
        }
    }
    return false;
}
