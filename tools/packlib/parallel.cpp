// SPDX-License-Identifier: Zlib
#include "parallel.h"

#include "blockwalk.h"
#include "incompressible.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <libdeflate.h>
#include <thread>
#include <zlib.h>

namespace pack {

void ZlibHeader(int level, uint8_t header[2]) {
    // Method 8, a 32 KiB window, the level's FLEVEL bits as libdeflate's zlib format
    // gives them, no dictionary, and the check bits that make it a multiple of 31.
    unsigned h = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8;
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level < 8 ? 2 : 3;
    h |= flags << 6;
    h += 31 - h % 31;
    header[0] = (uint8_t)(h >> 8);
    header[1] = (uint8_t)h;
}

bool JoinablePiece(std::vector<uint8_t>* data, size_t from) {
    if (from > data->size()) return false;
    const size_t size = data->size() - from;
    BlockWalk walk;
    if (!WalkBlocks(data->data() + from, size, &walk) || (walk.end + 7) / 8 != size) return false;
    const uint64_t lastHeader = walk.lastHeader, end = walk.end;
    uint8_t* d = data->data() + from;
    d[lastHeader / 8] &= (uint8_t)~(1u << (lastHeader % 8));
    // The empty stored block: three zero header bits right after the last block, zero
    // bits to the byte boundary, then LEN 0 and NLEN 0xffff. The header fits in the
    // unused bits of the last byte when there are three of them; else it takes the
    // next byte.
    const unsigned used = (unsigned)(end % 8);  // bits of the last byte in use, 0: all
    if (used != 0) d[size - 1] &= (uint8_t)((1u << used) - 1);
    if (used == 0 || used > 5) data->push_back(0);
    const uint8_t stored[4] = {0x00, 0x00, 0xff, 0xff};
    data->insert(data->end(), stored, stored + 4);
    return true;
}

struct PieceDeflater::State {
    libdeflate_compressor* compressor = nullptr;
    ~State() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
};

PieceDeflater::PieceDeflater() = default;
PieceDeflater::~PieceDeflater() = default;

bool PieceDeflater::Compress(int level, const uint8_t* data, size_t size, bool last, std::vector<uint8_t>* out) {
    if (level < 1 || level > MAX_LEVEL || size > PIECE_SIZE) return false;
    if (LooksIncompressible(data, size)) {
        AppendStoredBlocks(data, size, last, out);
        return true;
    }
    std::unique_ptr<State>& state = states_[level];
    if (!state) {
        state.reset(new State);
        state->compressor = libdeflate_alloc_compressor(level);
        if (!state->compressor) {
            state.reset();
            return false;
        }
    }
    const size_t at = out->size();
    const size_t room = libdeflate_deflate_compress_bound(state->compressor, size);
    out->resize(at + room);
    const size_t n = libdeflate_deflate_compress(state->compressor, data, size, out->data() + at, room);
    out->resize(at + n);
    if (n == 0) return false;
    return last || JoinablePiece(out, at);
}

bool StreamFramer::Piece(const DeflatedPiece& piece, const Put& put) {
    if (piece.first) {
        uint8_t header[2];
        ZlibHeader(level_, header);
        if (!put(header, 2)) return false;
        adler_ = 1;
    }
    if (!put(piece.data, piece.size)) return false;
    adler_ = (uint32_t)adler32_combine(adler_, piece.adler, (z_off_t)piece.inputSize);
    return true;
}

bool StreamFramer::Trailer(const Put& put) const {
    const uint8_t check[4] = {(uint8_t)(adler_ >> 24), (uint8_t)(adler_ >> 16), (uint8_t)(adler_ >> 8),
                              (uint8_t)adler_};
    return put(check, 4);
}

std::vector<uint8_t> DeflateBlocks(const uint8_t* data, size_t size, int level) {
    std::vector<uint8_t> out;
    StreamFramer framer(level);
    const StreamFramer::Put append = [&out](const uint8_t* bytes, size_t n) {
        out.insert(out.end(), bytes, bytes + n);
        return true;
    };
    PieceDeflater deflater;
    std::vector<uint8_t> deflated;
    size_t at = 0;
    do {
        const size_t n = std::min(PIECE_SIZE, size - at);
        const bool last = at + n == size;
        deflated.clear();
        if (!deflater.Compress(level, data + at, n, last, &deflated)) return {};
        const DeflatedPiece piece = {deflated.data(), deflated.size(), libdeflate_adler32(1, data + at, n),
                                     n, at == 0, last};
        framer.Piece(piece, append);
        at += n;
    } while (at < size);
    framer.Trailer(append);
    return out;
}

namespace {

// Pieces in flight beyond two per compressing thread, so that a thread held up for
// a while (by a slow piece, or by the system) does not stall the others at once.
const size_t RING_SLACK = 4;

// One piece on its way from the reading thread through a compressing thread to the
// writer. Slots form a ring; the reader fills them in order, the writer frees them in
// order.
struct Slot {
    std::vector<uint8_t> input;  // PIECE_SIZE bytes of room
    size_t size = 0;
    size_t entry = 0;
    bool first = false;
    bool last = false;
    bool compress = false;  // false: the bytes go into the setup as they are
    std::vector<uint8_t> output;
    uint32_t adler = 1;
    bool done = false;  // ready for the writer (guarded by the mutex)
};

// Reads exactly `want` bytes. Returns "" or why not.
std::string ReadFully(EntryReader* reader, uint8_t* buffer, size_t want, const std::string& name) {
    size_t have = 0;
    while (have < want) {
        const int64_t n = reader->Read(buffer + have, want - have);
        if (n < 0) return "cannot read " + name;
        if (n == 0) return name + " changed while it was read";
        have += (size_t)n;
    }
    return "";
}

// After the last byte of an entry: its input must end there.
std::string CheckEnd(EntryReader* reader, const std::string& name) {
    uint8_t extra;
    const int64_t n = reader->Read(&extra, 1);
    if (n < 0) return "cannot read " + name;
    if (n > 0) return name + " changed while it was read";
    return "";
}

class Pipeline {
public:
    Pipeline(const std::vector<Entry>& entries, int threads, EntrySink* sink)
        : entries_(entries),
          sink_(sink),
          ring_((size_t)threads * 2 + RING_SLACK),
          abandoned_(new std::atomic<bool>[entries.size()]),
          state_(entries.size()) {
        for (size_t i = 0; i < entries.size(); ++i) abandoned_[i] = false;
        for (Slot& s : ring_) s.input.resize(PIECE_SIZE);
    }

    // The reading thread and `threads` compressing ones. Threads already started are
    // ended by the destructor when a later one cannot be.
    void Start(int threads) {
        threads_.emplace_back([this] { Guarded([this] { ReadAll(); }); });
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Guarded([this] { Work(); }); });
    }

    ~Pipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        space_.notify_all();
        work_.notify_all();
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // The writer's side, on the calling thread.
    bool Run(std::string* error) {
        for (uint64_t seq = 0;; ++seq) {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] {
                    return !failure_.empty() || (seq < filled_ && ring_[seq % ring_.size()].done) ||
                           (readerFinished_ && seq == filled_);
                });
                if (!failure_.empty()) {
                    *error = failure_;
                    return false;
                }
                if (seq == filled_) return true;
                slot = &ring_[seq % ring_.size()];
            }
            if (!Write(*slot, error)) return false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->done = false;
                written_ = seq + 1;
            }
            space_.notify_one();
        }
    }

private:
    struct EntryState {
        uint64_t written = 0;   // bytes of the stream, or stored bytes, so far
        uint64_t advanced = 0;  // input bytes reported
        StreamFramer framer;
    };

    void Fail(const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure_.empty()) failure_ = why;
            stop_ = true;
        }
        space_.notify_all();
        work_.notify_all();
        ready_.notify_all();
    }

    template <typename F>
    void Guarded(F f) {
        try {
            f();
        } catch (const std::bad_alloc&) {
            Fail("out of memory");
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    }

    // The reading thread: every entry in order, a piece at a time, into the ring.
    void ReadAll() {
        uint64_t seq = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            std::unique_ptr<EntryReader> reader = e.open ? e.open() : nullptr;
            if (!reader) return Fail("cannot open " + e.Label());
            const bool compress = TriesDeflate(e);
            uint64_t left = e.size;
            bool first = true;
            do {
                Slot* slot = Acquire(seq);
                if (!slot) return;
                slot->entry = i;
                slot->first = first;
                slot->compress = compress;
                slot->size = (size_t)std::min<uint64_t>(left, PIECE_SIZE);
                left -= slot->size;
                slot->last = left == 0;
                std::string why = ReadFully(reader.get(), slot->input.data(), slot->size, e.Label());
                if (why.empty() && slot->last) why = CheckEnd(reader.get(), e.Label());
                if (abandoned_[i]) break;  // the writer stores this entry from a fresh read
                if (!why.empty()) return Fail(why);
                Publish(seq++);
                first = false;
            } while (left > 0 && !abandoned_[i]);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readerFinished_ = true;
        }
        ready_.notify_all();
        work_.notify_all();
    }

    // The slot for piece `seq`, once the writer has freed it; nullptr when stopping.
    Slot* Acquire(uint64_t seq) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return stop_ || seq - written_ < ring_.size(); });
        return stop_ ? nullptr : &ring_[seq % ring_.size()];
    }

    // Every piece goes through a compressing thread, even one stored as it is: a
    // piece is claimed only after it is filled, and freed only after it is done.
    void Publish(uint64_t seq) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            filled_ = seq + 1;
        }
        work_.notify_one();
    }

    // A compressing thread: takes the pieces in order, each as it comes.
    void Work() {
        PieceDeflater deflater;
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return stop_ || claimed_ < filled_ || readerFinished_; });
                if (stop_ || claimed_ == filled_) return;
                slot = &ring_[claimed_++ % ring_.size()];
            }
            slot->output.clear();
            if (slot->compress && !abandoned_[slot->entry]) {
                const Entry& e = entries_[slot->entry];
                if (!deflater.Compress(e.level, slot->input.data(), slot->size, slot->last, &slot->output))
                    return Fail("cannot compress " + e.Label());
                slot->adler = libdeflate_adler32(1, slot->input.data(), slot->size);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->done = true;
            }
            ready_.notify_one();
        }
    }

    // Hands one piece to the sink, in order.
    bool Write(const Slot& slot, std::string* error) {
        const size_t index = slot.entry;
        const Entry& e = entries_[index];
        EntryState& st = state_[index];
        if (abandoned_[index]) return true;  // stored already
        if (!slot.compress) {
            if (!sink_->Write(slot.input.data(), slot.size, error)) return false;
            st.written += slot.size;
            sink_->Advance(slot.size);
            return !slot.last || sink_->EntryDone(index, false, st.written, error);
        }
        const DeflatedPiece piece = {slot.output.data(), slot.output.size(), slot.adler,
                                     slot.size,          slot.first,         slot.last};
        if (!DeflatePays(e, st.written + StreamFramer::Added(piece))) return Store(index, error);
        if (slot.first) st.framer = StreamFramer(e.level);
        const StreamFramer::Put put = [&](const uint8_t* data, size_t size) {
            if (!sink_->Write(data, size, error)) return false;
            st.written += size;
            return true;
        };
        if (!st.framer.Piece(piece, put)) return false;
        st.advanced += slot.size;
        sink_->Advance(slot.size);
        if (!slot.last) return true;
        if (!st.framer.Trailer(put)) return false;
        return sink_->EntryDone(index, true, st.written, error);
    }

    // Compression does not pay: the entry's bytes go in as they are, read afresh.
    bool Store(size_t index, std::string* error) {
        const Entry& e = entries_[index];
        abandoned_[index] = true;
        if (!sink_->Restart(error)) return false;
        sink_->Advance(e.size - state_[index].advanced);
        std::unique_ptr<EntryReader> reader = e.open();
        if (!reader) {
            *error = "cannot open " + e.Label();
            return false;
        }
        if (copy_.empty()) copy_.resize(PIECE_SIZE);
        for (uint64_t left = e.size; left > 0;) {
            const size_t n = (size_t)std::min<uint64_t>(left, copy_.size());
            *error = ReadFully(reader.get(), copy_.data(), n, e.Label());
            if (!error->empty()) return false;
            if (!sink_->Write(copy_.data(), n, error)) return false;
            left -= n;
        }
        *error = CheckEnd(reader.get(), e.Label());
        if (!error->empty()) return false;
        return sink_->EntryDone(index, false, e.size, error);
    }

    const std::vector<Entry>& entries_;
    EntrySink* sink_;
    std::vector<Slot> ring_;
    std::unique_ptr<std::atomic<bool>[]> abandoned_;
    std::vector<EntryState> state_;  // the writer's
    std::vector<uint8_t> copy_;      // the writer's, for storing

    std::mutex mutex_;
    std::condition_variable space_;  // the reader waits for a free slot
    std::condition_variable work_;   // compressing threads wait for a piece
    std::condition_variable ready_;  // the writer waits for its next piece
    uint64_t filled_ = 0;            // pieces the reader has handed over
    uint64_t claimed_ = 0;           // pieces taken by compressing threads
    uint64_t written_ = 0;           // pieces the writer is through with
    bool readerFinished_ = false;
    bool stop_ = false;
    std::string failure_;
    std::vector<std::thread> threads_;
};

}  // namespace

bool CompressEntries(const std::vector<Entry>& entries, int threads, EntrySink* sink,
                     std::string* error) {
    error->clear();
    if (threads < 1 || threads > MAX_THREADS) {
        *error = "the number of threads must be 1 to " + std::to_string(MAX_THREADS);
        return false;
    }
    for (const Entry& e : entries) {
        if (e.level < 0 || e.level > MAX_LEVEL) {
            *error = "the level of " + e.Label() + " must be 0 to " + std::to_string(MAX_LEVEL);
            return false;
        }
    }
    if (entries.empty()) return true;
    std::unique_ptr<Pipeline> pipeline;
    try {
        pipeline.reset(new Pipeline(entries, threads, sink));
        pipeline->Start(threads);
    } catch (const std::system_error& e) {
        *error = std::string("cannot start the compressing threads: ") + e.what();
        return false;
    }
    const bool ok = pipeline->Run(error);
    if (!ok && error->empty()) *error = "cannot write the setup";
    return ok;
}

}  // namespace pack
