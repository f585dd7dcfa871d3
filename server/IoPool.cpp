#include "IoPool.h"

#include <csignal>
#include <ctime>

// How long a helper waits for the next round before it sleeps: about the time
// of a round under load, so that a busy server's helpers never sleep between
// rounds, while a quiet one's sleep soon after.
static const int64_t SPIN_NS = 250000;

static int64_t Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

bool IoPool::Start(unsigned threads)
{
    Stop();
    stopping_ = false;
    for (unsigned i = 1; i < threads; i++)
    {
        pthread_t helper;
        if (pthread_create(&helper, nullptr, &IoPool::Helper, this) != 0)
        {
            Stop();
            return false;
        }
        helpers_.push_back(helper);
    }
    return true;
}

void IoPool::Stop()
{
    if (helpers_.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (pthread_t helper : helpers_)
        pthread_join(helper, nullptr);
    helpers_.clear();
}

void IoPool::TakeItems(uint32_t generation)
{
    for (;;)
    {
        uint64_t cursor = cursor_.load(std::memory_order_acquire);
        if ((uint32_t)(cursor >> 32) != generation)
            return;
        size_t item = (size_t)(uint32_t)cursor;
        if (item >= count_.load(std::memory_order_relaxed))
            return;
        Job job = job_.load(std::memory_order_relaxed);
        void* context = context_.load(std::memory_order_relaxed);
        if (!cursor_.compare_exchange_weak(cursor, cursor + 1, std::memory_order_acq_rel))
            continue;
        job(context, item);
        done_.fetch_add(1, std::memory_order_release);
    }
}

void* IoPool::Helper(void* pool)
{
    // Signals are for the event loop's signalfd alone.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    static_cast<IoPool*>(pool)->Help();
    return nullptr;
}

void IoPool::Help()
{
    uint32_t seen = 0;
    // The mean gap between rounds, over the last eight or so: a quiet
    // server's rounds come in short bursts (one client's receives and sends,
    // a few clients at once), so a short gap or two proves nothing.
    int64_t lastRound = 0, meanGap = 8 * SPIN_NS;
    for (;;)
    {
        uint32_t generation = (uint32_t)(cursor_.load(std::memory_order_acquire) >> 32);
        // Rounds far apart (a quiet server) are waited for asleep at once.
        int64_t until = Now() + (meanGap < SPIN_NS ? SPIN_NS : 0);
        for (int i = 1; generation == seen && !stopping_; i++)
        {
            __builtin_ia32_pause();
            generation = (uint32_t)(cursor_.load(std::memory_order_acquire) >> 32);
            if (i % 64 == 0 && Now() > until)
                break;
        }
        if (generation == seen)
        {
            std::unique_lock<std::mutex> lock(mutex_);
            sleepers_++;
            wake_.wait(lock,
                       [&] {
                           return stopping_ ||
                                  (uint32_t)(cursor_.load(std::memory_order_seq_cst) >> 32) != seen;
                       });
            sleepers_--;
            generation = (uint32_t)(cursor_.load(std::memory_order_acquire) >> 32);
        }
        if (stopping_)
            return;
        seen = generation;
        int64_t now = Now();
        meanGap += (now - lastRound - meanGap) / 8;
        lastRound = now;
        TakeItems(generation);
    }
}

void IoPool::Run(size_t count, Job job, void* context)
{
    if (helpers_.empty() || count < 2)
    {
        for (size_t i = 0; i < count; i++)
            job(context, i);
        return;
    }
    uint32_t generation = (uint32_t)(cursor_.load(std::memory_order_relaxed) >> 32) + 1;
    count_.store(count, std::memory_order_relaxed);
    job_.store(job, std::memory_order_relaxed);
    context_.store(context, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    cursor_.store((uint64_t)generation << 32, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
        }
        wake_.notify_all();
    }
    TakeItems(generation);
    while (done_.load(std::memory_order_acquire) < count)
        __builtin_ia32_pause();
}
