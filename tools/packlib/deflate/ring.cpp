// SPDX-License-Identifier: Zlib
// The ordered ring's protocol under its one mutex, and its threads.
#include "ring.h"

#include <new>
#include <stdexcept>

namespace pack {

// Pieces are numbered in publishing order, and counters under one mutex say how far each side has
// got. The producer calls NextFree, fills the slot, then Publish; a worker calls Claim, then
// Finish; the writer calls Take, then Release, which makes room for NextFree. Workers may finish
// out of order, but Take waits for the oldest unreleased piece. Setting stopped_ ends every wait.
RingCore::RingCore(size_t slots) : finished_(slots, 0) {}

RingCore::~RingCore() { Join(); }

void RingCore::Start(const std::function<void()>& producer, int workers, const std::function<void()>& worker) {
    try {
        threads_.emplace_back([this, producer] {
            Guarded(producer);
            Close();
        });
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this, worker] { Guarded(worker); });
    } catch (...) {
        // Threads already started must leave their waits, or joining them would hang.
        Stop();
        throw;
    }
}

void RingCore::Guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::bad_alloc&) {
        Fail("out of memory");
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}

bool RingCore::NextFree(uint64_t* piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 6 slots, pieces 0 to 5 published and none released, 6 - 0 < 6 fails and the producer
    // waits.
    room_.wait(lock, [&] { return stopped_ || published_ - released_ < finished_.size(); });
    *piece = published_;
    return !stopped_;
}

void RingCore::Publish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++published_;
    }
    work_.notify_one();
}

void RingCore::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    work_.notify_all();
    ready_.notify_all();
}

bool RingCore::Claim(uint64_t* piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_.wait(lock, [&] { return stopped_ || claimed_ < published_ || closed_; });
    // After Close, pieces still unclaimed are handed out before this returns false.
    if (stopped_ || claimed_ == published_) return false;
    *piece = claimed_++;
    return true;
}

void RingCore::Finish(uint64_t piece) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_[piece % finished_.size()] = 1;
    }
    ready_.notify_one();
}

RingCore::Next RingCore::Take(uint64_t* piece, std::string* failure) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t slots = finished_.size();
    ready_.wait(lock, [&] {
        return stopped_ || (released_ < published_ && finished_[released_ % slots]) ||
               (closed_ && released_ == published_);
    });
    // Tested first, so a failure wins over pieces already finished.
    if (stopped_) {
        *failure = failure_;
        return FAILED;
    }
    if (released_ == published_) return END;
    *piece = released_;
    return PIECE;
}

void RingCore::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Piece p + slots shares this flag; left set, it would pass for finished before its
        // compression.
        finished_[released_ % finished_.size()] = 0;
        ++released_;
    }
    room_.notify_one();
}

void RingCore::Fail(const std::string& why) { Halt(&why); }

void RingCore::Stop() { Halt(nullptr); }

void RingCore::Halt(const std::string* why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first reason is kept; later ones are dropped.
        if (why && failure_.empty()) failure_ = *why;
        stopped_ = true;
    }
    room_.notify_all();
    work_.notify_all();
    ready_.notify_all();
}

void RingCore::Join() {
    // Also discards pieces not yet taken.
    Stop();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

}  // namespace pack
