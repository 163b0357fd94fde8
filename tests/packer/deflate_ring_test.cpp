// SPDX-License-Identifier: Zlib
// The ordered ring of pieces on its own, with real threads: the consumer gets every
// piece in order however the workers finish them, no more pieces than slots are
// ever in flight, a slot is held by one side at a time, a failure on any side stops
// every side with the first reason, and a consumer that leaves early leaves no
// thread waiting. (A deadlock shows as the test's timeout.)
#include "../../tools/packlib/deflate/ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using pack::PieceRing;
using pack::RingCore;

// Where a slot is: each side moves it on from the state the side before left it in.
enum State { FREE, FILLED, CLAIMED, FINISHED, TAKEN };

struct Slot {
    std::atomic<int> state{FREE};
    uint64_t number = 0;  // the producer's
    uint64_t result = 0;  // the worker's
};

uint64_t Work(uint64_t number) { return number * 2654435761u + 17; }

// Counts the times one side found a slot in a state it should not be in: a slot two
// sides held at once, or one reused before it was released.
struct Checks {
    std::atomic<int> wrongState{0};
    std::atomic<int> producersEnded{0};
    std::atomic<int> workersEnded{0};

    void Move(Slot& slot, int from, int to) {
        if (!slot.state.compare_exchange_strong(from, to)) ++wrongState;
    }
};

// Counts a thread's end however its function ends (an exception included).
struct EndCounter {
    std::atomic<int>* count;
    ~EndCounter() { ++*count; }
};

// A producer of `pieces` pieces; `before` (may be empty) runs before piece n is
// filled and returns false to make the producer return there.
std::function<void()> Producer(PieceRing<Slot>* ring, Checks* checks, uint64_t pieces,
                               std::function<bool(uint64_t)> before = nullptr) {
    return [=] {
        EndCounter end{&checks->producersEnded};
        for (uint64_t n = 0; n < pieces; ++n) {
            if (before && !before(n)) return;
            uint64_t piece = 0;
            if (!ring->NextFree(&piece)) return;
            if (piece != n) ++checks->wrongState;
            Slot& slot = (*ring)[piece];
            checks->Move(slot, FREE, FILLED);
            slot.number = n;
            ring->Publish();
        }
    };
}

// A worker that takes a while on some pieces, so that they finish out of order;
// `before` as for Producer, run once the piece is claimed. Where `finished` is given,
// each piece's number goes there as it is finished.
struct FinishOrder {
    std::mutex mutex;
    std::vector<uint64_t> pieces;
};
std::function<void()> Worker(PieceRing<Slot>* ring, Checks* checks, std::function<bool(uint64_t)> before = nullptr,
                             FinishOrder* finished = nullptr) {
    return [=] {
        EndCounter end{&checks->workersEnded};
        uint64_t piece = 0;
        while (ring->Claim(&piece)) {
            if (before && !before(piece)) return;
            Slot& slot = (*ring)[piece];
            checks->Move(slot, FILLED, CLAIMED);
            if (piece % 5 != 0) std::this_thread::sleep_for(std::chrono::microseconds(20 * (piece % 5)));
            slot.result = Work(slot.number);
            checks->Move(slot, CLAIMED, FINISHED);
            if (finished) {
                std::lock_guard<std::mutex> lock(finished->mutex);
                finished->pieces.push_back(piece);
            }
            ring->Finish(piece);
        }
    };
}

// Takes the next piece as a consumer does, checks it, and releases it; the ring's
// answer.
RingCore::Next TakeOne(PieceRing<Slot>* ring, Checks* checks, uint64_t expected, std::string* failure) {
    uint64_t piece = 0;
    const RingCore::Next next = ring->Take(&piece, failure);
    if (next != RingCore::PIECE) return next;
    Slot& slot = (*ring)[piece];
    EXPECT_EQ(piece, expected);
    EXPECT_EQ(slot.number, expected);
    EXPECT_EQ(slot.result, Work(expected));
    checks->Move(slot, FINISHED, TAKEN);
    checks->Move(slot, TAKEN, FREE);
    ring->Release();
    return next;
}

// Polls until `done` or 20 seconds have passed.
bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Every piece, in order, then the end, for rings of one slot to several and pools
// of one worker to more workers than slots; nothing at all; fewer pieces than
// workers. With several workers the pieces do finish out of order.
TEST(PieceRing, EveryPieceInOrderThenTheEnd) {
    struct Case {
        size_t slots;
        int workers;
        uint64_t pieces;
    };
    const std::vector<Case> cases = {{1, 1, 50}, {1, 3, 50}, {2, 3, 400}, {6, 4, 1500}, {3, 8, 300},
                                     {4, 2, 0},  {8, 4, 3}};
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.slots) + " slots, " + std::to_string(c.workers) + " workers, " +
                                  std::to_string(c.pieces) + " pieces";
        Checks checks;
        FinishOrder finished;
        {
            PieceRing<Slot> ring(c.slots);
            ASSERT_EQ(ring.Slots(), c.slots);
            ring.Start(Producer(&ring, &checks, c.pieces), c.workers, Worker(&ring, &checks, nullptr, &finished));
            std::string failure = "unchanged";
            for (uint64_t n = 0; n < c.pieces; ++n)
                ASSERT_EQ(TakeOne(&ring, &checks, n, &failure), RingCore::PIECE) << where;
            uint64_t piece = 0;
            EXPECT_EQ(ring.Take(&piece, &failure), RingCore::END) << where;
            EXPECT_EQ(failure, "unchanged") << where;
        }
        EXPECT_EQ(checks.wrongState, 0) << where;
        EXPECT_EQ(checks.producersEnded, 1) << where;
        EXPECT_EQ(checks.workersEnded, c.workers) << where;
        EXPECT_EQ(finished.pieces.size(), c.pieces) << where;
        // Where pieces can be finished out of order they were, or the order the
        // consumer got proved little.
        if (c.slots > 1 && c.workers > 1 && c.pieces >= 300)
            EXPECT_FALSE(std::is_sorted(finished.pieces.begin(), finished.pieces.end())) << where;
    }
}

// The producer fills no more pieces than there are slots before the consumer
// releases one, and one more for each released; the slot it gets next is always the
// one just released, held by no other side.
TEST(PieceRing, NoMorePiecesInFlightThanSlots) {
    for (const size_t slots : {(size_t)1, (size_t)3, (size_t)10}) {
        Checks checks;
        std::atomic<uint64_t> filled{0};
        {
            PieceRing<Slot> ring(slots);
            ring.Start(Producer(&ring, &checks, UINT64_MAX,
                                [&](uint64_t n) {
                                    filled = n;
                                    return true;
                                }),
                       2, Worker(&ring, &checks));
            // The producer is at piece `slots` (counting from 0), waiting for room.
            ASSERT_TRUE(Eventually([&] { return filled == slots; })) << slots;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(filled, slots) << slots << " slots: filled past the ring";
            std::string failure;
            for (uint64_t n = 0; n < 5; ++n) {
                ASSERT_EQ(TakeOne(&ring, &checks, n, &failure), RingCore::PIECE);
                ASSERT_TRUE(Eventually([&] { return filled == slots + n + 1; })) << slots;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_EQ(filled, slots + n + 1) << slots << " slots, " << n + 1 << " released";
            }
        }  // leaves with the producer waiting
        EXPECT_EQ(checks.wrongState, 0) << slots;
        EXPECT_EQ(checks.producersEnded, 1) << slots;
        EXPECT_EQ(checks.workersEnded, 2) << slots;
    }
}

// A failure on any side, told or thrown, stops the producer, every worker and the
// consumer, with the first reason; the consumer has had only pieces before the one
// that failed, in order.
TEST(PieceRing, AFailureStopsEverySide) {
    const uint64_t AT = 7;  // the piece that fails
    struct Case {
        const char* what;
        const char* failer;  // "producer", "worker" or "consumer"
        bool throws;         // else it calls Fail
        bool outOfMemory;    // throws std::bad_alloc
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the producer fails", "producer", false, false, "cannot read a.txt"},
        {"the producer throws", "producer", true, false, "a read went wrong"},
        {"the producer runs out of memory", "producer", true, true, "out of memory"},
        {"a worker fails", "worker", false, false, "cannot compress b.txt"},
        {"a worker throws", "worker", true, false, "a piece went wrong"},
        {"a worker runs out of memory", "worker", true, true, "out of memory"},
        {"the consumer fails", "consumer", false, false, "the disk is full"},
    };
    for (const Case& c : cases) {
        const std::string failer = c.failer;
        const auto failHere = [&](RingCore* ring) {
            if (c.outOfMemory) throw std::bad_alloc();
            if (c.throws) throw std::runtime_error(c.reason);
            ring->Fail(c.reason);
            ring->Fail("a later reason");
        };
        Checks checks;
        uint64_t taken = 0;
        std::string failure;
        {
            PieceRing<Slot> ring(4);
            const auto hook = [&](const char* side) {
                return [&, side](uint64_t n) {
                    if (failer == side && n == AT) {
                        failHere(&ring);
                        return false;
                    }
                    return true;
                };
            };
            ring.Start(Producer(&ring, &checks, UINT64_MAX, hook("producer")), 3,
                       Worker(&ring, &checks, hook("worker")));
            RingCore::Next next;
            while ((next = TakeOne(&ring, &checks, taken, &failure)) == RingCore::PIECE) {
                if (++taken == AT && failer == "consumer") failHere(&ring);
            }
            EXPECT_EQ(next, RingCore::FAILED) << c.what;
            // The producer and the workers end without the consumer's help.
            EXPECT_TRUE(Eventually([&] { return checks.producersEnded == 1 && checks.workersEnded == 3; })) << c.what;
        }
        EXPECT_EQ(failure, c.reason) << c.what;
        EXPECT_LE(taken, AT) << c.what;
        EXPECT_EQ(checks.wrongState, 0) << c.what;
    }
}

// A consumer that leaves (the ring destroyed) before the end, having taken nothing
// or a few pieces, with the producer waiting for room and the workers for pieces:
// every thread ends. Stop alone stops the consumer too, with no reason.
TEST(PieceRing, AConsumerThatLeavesEarlyLeavesNoThreadWaiting) {
    for (const uint64_t takes : {(uint64_t)0, (uint64_t)3}) {
        for (const bool stops : {false, true}) {
            const std::string where = std::to_string(takes) + " pieces taken" + (stops ? ", then Stop" : "");
            Checks checks;
            {
                PieceRing<Slot> ring(2);
                ring.Start(Producer(&ring, &checks, UINT64_MAX), 4, Worker(&ring, &checks));
                std::string failure;
                for (uint64_t n = 0; n < takes; ++n) ASSERT_EQ(TakeOne(&ring, &checks, n, &failure), RingCore::PIECE);
                if (stops) {
                    ring.Stop();
                    failure = "unchanged";
                    EXPECT_EQ(TakeOne(&ring, &checks, takes, &failure), RingCore::FAILED) << where;
                    EXPECT_EQ(failure, "") << where;
                }
            }
            EXPECT_EQ(checks.producersEnded, 1) << where;
            EXPECT_EQ(checks.workersEnded, 4) << where;
            EXPECT_EQ(checks.wrongState, 0) << where;
        }
    }
}

}  // namespace
