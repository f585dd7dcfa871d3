#include "IoPool.h"

#include <csignal>

// Spins of a helper waiting for the next round before it sleeps: about the
// time of a round under load, so that a busy server never sleeps between rounds.
static const int SPINS = 20000;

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
    for (;;)
    {
        uint32_t generation = (uint32_t)(cursor_.load(std::memory_order_acquire) >> 32);
        for (int i = 0; i < SPINS && generation == seen && !stopping_; i++)
        {
            __builtin_ia32_pause();
            generation = (uint32_t)(cursor_.load(std::memory_order_acquire) >> 32);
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
