// A few threads that make the socket calls of one round of the event loop
// side by side: the kernel's work for a send or a receive is most of a
// request's cost, and calls on different sockets do not wait for each other.
// The caller hands over independent items and gets control back when all are
// done, so that everything else (the block, the records, the queues) stays
// with one thread. Helpers spin briefly between rounds, then sleep.
#ifndef KOLM_IOPOOL_H
#define KOLM_IOPOOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdint.h>
#include <pthread.h>
#include <vector>

class IoPool
{
  public:
    typedef void (*Job)(void* context, size_t item);

    IoPool() = default;
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;
    ~IoPool() { Stop(); }

    // threads in all, the caller's included: threads - 1 helpers. False
    // (and none running) when a thread cannot be started.
    bool Start(unsigned threads);
    void Stop();
    unsigned Threads() const { return (unsigned)helpers_.size() + 1; }

    // job(context, i) for every i below count, on the helpers and the caller.
    void Run(size_t count, Job job, void* context);

  private:
    static void* Helper(void* pool);
    void Help();
    void TakeItems(uint32_t generation);

    std::vector<pthread_t> helpers_;
    // High 32 bits: the round; low: the next item to take.
    std::atomic<uint64_t> cursor_{0};
    std::atomic<size_t> done_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    // Set before each round's cursor; atomic, as a helper late from the round
    // before may read them while they change (its take then fails).
    std::atomic<size_t> count_{0};
    std::atomic<Job> job_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::mutex mutex_;
    std::condition_variable wake_;
};

#endif
