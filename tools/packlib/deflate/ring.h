// SPDX-License-Identifier: Zlib
// An ordered ring of pieces between one producer, a pool of workers and one
// consumer, with the threads that run the producer and the workers: the only locks
// and threads of the compression.
//
// The protocol. Pieces are numbered 0, 1, 2, ... in the order the producer fills
// them, and piece n lives in slot n % Slots(). The producer may fill piece n only
// once the consumer has released piece n - Slots(), so that no more than Slots()
// pieces are ever in flight, and publishes the pieces in order; the workers claim the
// published pieces in order, each piece by one worker, and finish them in any order;
// the consumer takes the finished pieces strictly in order, whatever order they were
// finished in, and releases each before it takes the next. Every piece passes
// through a worker, even one the worker leaves as it is. A slot belongs to one side
// at a time (the producer from NextFree to Publish, a worker from Claim to Finish,
// the consumer from Take to Release), so its contents need no lock: the ring's one
// mutex guards its counters and finished flags, and each handover through it orders
// the writes to a slot before the next side reads them. A failure (Fail, from any
// side, or an exception out of the producer or a worker) and Stop wake every side
// at once: NextFree and Claim return false, Take returns FAILED with the first
// failure's reason. When the producer's function returns, the ring is closed: the
// workers end once every piece is claimed, and the consumer gets END after the last.
// The destructor stops the ring and joins its threads, so the consumer may leave at
// any point without waiting for the others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pack {

// The protocol and the threads, over numbered pieces; PieceRing adds the slots.
class RingCore {
public:
    // A ring of `slots` (1 or more) slots.
    explicit RingCore(size_t slots);
    ~RingCore();
    RingCore(const RingCore&) = delete;
    RingCore& operator=(const RingCore&) = delete;

    size_t Slots() const { return finished_.size(); }

    // Runs `producer` on a thread of its own and `worker` on `workers` threads; once
    // `producer` returns (or throws) the ring is closed. An exception out of either
    // fails the ring with its message ("out of memory" for std::bad_alloc). Throws
    // std::system_error when a thread cannot be started; the ring is then stopped
    // and the threads already started end. Called once.
    void Start(const std::function<void()>& producer, int workers, const std::function<void()>& worker);

    // The producer's. The number of the next piece, once its slot is free: the same
    // number until it is published. False once the ring is stopped.
    bool NextFree(uint64_t* piece);
    // The piece NextFree gave is filled: a worker may claim it.
    void Publish();

    // A worker's. The oldest published piece that no worker has claimed, waiting for
    // one. False once the ring is stopped, or closed with every piece claimed.
    bool Claim(uint64_t* piece);
    // The claimed `piece` is done with: the consumer may take it.
    void Finish(uint64_t piece);

    // The consumer's.
    enum Next { PIECE, END, FAILED };
    // The next piece in order, once it is finished (PIECE, *piece set); END after the
    // last once the ring is closed; FAILED, *failure set to the first failure's
    // reason (empty after Stop alone), once the ring is stopped. A failure stops the
    // consumer even when its next piece is ready.
    Next Take(uint64_t* piece, std::string* failure);
    // The piece Take gave is done with: its slot is free for the producer.
    void Release();

    // Anyone's. Stops every side; the first reason given is the one Take reports.
    void Fail(const std::string& why);
    // Stops every side, no reason given.
    void Stop();
    // Stops every side and waits for the threads Start started to end.
    void Join();

private:
    void Close();
    // Stops every side, with `why` as the failure's reason unless one was given
    // before or `why` is null.
    void Halt(const std::string* why);
    void Guarded(const std::function<void()>& f);

    std::mutex mutex_;
    std::condition_variable room_;   // the producer waits for a free slot
    std::condition_variable work_;   // the workers wait for a piece to claim
    std::condition_variable ready_;  // the consumer waits for its next piece
    std::vector<char> finished_;     // by slot: its piece finished, not yet released
    uint64_t published_ = 0;         // pieces the producer has published
    uint64_t claimed_ = 0;           // pieces the workers have claimed
    uint64_t released_ = 0;          // pieces the consumer is through with
    bool closed_ = false;            // the producer publishes no more
    bool stopped_ = false;
    std::string failure_;
    std::vector<std::thread> threads_;
};

// The ring with a slot of type `Slot` (default-constructed) for each place.
template <typename Slot>
class PieceRing : public RingCore {
public:
    explicit PieceRing(size_t slots) : RingCore(slots), slots_(slots) {}
    // The threads end before the slots they use go.
    ~PieceRing() { Join(); }

    // The slot of piece `piece`.
    Slot& operator[](uint64_t piece) { return slots_[piece % slots_.size()]; }

private:
    std::vector<Slot> slots_;
};

}  // namespace pack
