// SPDX-License-Identifier: Zlib
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <zlib.h>

namespace pack {

void ZlibHeader(int level, uint8_t header[2]) {
    // As zlib's deflate writes it: method 8, a 32 KiB window, the level's FLEVEL
    // bits, no dictionary, and the check bits that make it a multiple of 31.
    unsigned h = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8;
    const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    h |= flags << 6;
    h += 31 - h % 31;
    header[0] = (uint8_t)(h >> 8);
    header[1] = (uint8_t)h;
}

struct BlockDeflater::State {
    z_stream stream;
    bool ready = false;
    ~State() {
        if (ready) deflateEnd(&stream);
    }
};

BlockDeflater::BlockDeflater() = default;
BlockDeflater::~BlockDeflater() = default;

bool BlockDeflater::Compress(int level, const uint8_t* dict, size_t dictSize, const uint8_t* data,
                             size_t size, bool last, std::vector<uint8_t>* out) {
    if (level < 1 || level > 9 || size > BLOCK_SIZE || dictSize > DICTIONARY_SIZE) return false;
    std::unique_ptr<State>& state = states_[level];
    if (!state) {
        state.reset(new State);
        std::memset(&state->stream, 0, sizeof state->stream);
        // Raw deflate with zlib's defaults (the memory level and strategy deflateInit uses).
        if (deflateInit2(&state->stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            state.reset();
            return false;
        }
        state->ready = true;
    } else if (deflateReset(&state->stream) != Z_OK) {
        return false;
    }
    z_stream& s = state->stream;
    if (dictSize && deflateSetDictionary(&s, dict, (uInt)dictSize) != Z_OK) return false;
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = (uInt)size;
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t room = deflateBound(&s, (uLong)size) + 16;
    for (;;) {
        const size_t at = out->size();
        out->resize(at + room);
        s.next_out = out->data() + at;
        s.avail_out = (uInt)room;
        const int rc = deflate(&s, flush);
        out->resize(at + room - s.avail_out);
        if (rc == Z_STREAM_ERROR) return false;
        if (last ? rc == Z_STREAM_END : s.avail_in == 0 && s.avail_out != 0) return true;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        room = 1u << 16;
    }
}

bool StreamFramer::Block(const DeflatedBlock& block, const Put& put) {
    if (block.first) {
        uint8_t header[2];
        ZlibHeader(level_, header);
        if (!put(header, 2)) return false;
        adler_ = 1;
    }
    if (!put(block.data, block.size)) return false;
    adler_ = (uint32_t)adler32_combine(adler_, block.adler, (z_off_t)block.inputSize);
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
    BlockDeflater deflater;
    std::vector<uint8_t> deflated;
    size_t at = 0;
    do {
        const size_t n = std::min(BLOCK_SIZE, size - at);
        const size_t dict = std::min(at, DICTIONARY_SIZE);
        const bool last = at + n == size;
        deflated.clear();
        if (!deflater.Compress(level, data + at - dict, dict, data + at, n, last, &deflated)) return {};
        const DeflatedBlock block = {deflated.data(), deflated.size(), (uint32_t)adler32(1, data + at, (uInt)n),
                                     n, at == 0, last};
        framer.Block(block, append);
        at += n;
    } while (at < size);
    framer.Trailer(append);
    return out;
}

namespace {

// Blocks in flight beyond two per compressing thread, so that a thread held up for
// a while (by a slow block, or by the system) does not stall the others at once.
const size_t RING_SLACK = 16;

// One block on its way from the reading thread through a compressing thread to the
// writer. Slots form a ring; the reader fills them in order, the writer frees them in
// order.
struct Slot {
    std::vector<uint8_t> input;  // DICTIONARY_SIZE bytes of room for the dictionary, then the block
    size_t dictSize = 0;         // the dictionary ends where the block begins
    size_t size = 0;
    size_t entry = 0;
    bool first = false;
    bool last = false;
    bool compress = false;  // false: the bytes go into the setup as they are
    std::vector<uint8_t> output;
    uint32_t adler = 1;
    bool done = false;  // ready for the writer (guarded by the mutex)

    const uint8_t* block() const { return input.data() + DICTIONARY_SIZE; }
    uint8_t* block() { return input.data() + DICTIONARY_SIZE; }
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
        for (Slot& s : ring_) s.input.resize(DICTIONARY_SIZE + BLOCK_SIZE);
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

    // The reading thread: every entry in order, a block at a time, into the ring.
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
                slot->dictSize = 0;
                if (compress && !first) {
                    // The tail of the block before, which is full and still untouched:
                    // only this thread fills slots.
                    const Slot& previous = ring_[(seq - 1) % ring_.size()];
                    slot->dictSize = DICTIONARY_SIZE;
                    std::memcpy(slot->input.data(), previous.block() + previous.size - DICTIONARY_SIZE,
                                DICTIONARY_SIZE);
                }
                slot->size = (size_t)std::min<uint64_t>(left, BLOCK_SIZE);
                left -= slot->size;
                slot->last = left == 0;
                std::string why = ReadFully(reader.get(), slot->block(), slot->size, e.Label());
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

    // The slot for block `seq`, once the writer has freed it; nullptr when stopping.
    Slot* Acquire(uint64_t seq) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return stop_ || seq - written_ < ring_.size(); });
        return stop_ ? nullptr : &ring_[seq % ring_.size()];
    }

    // Every block goes through a compressing thread, even one stored as it is: a
    // block is claimed only after it is filled, and freed only after it is done.
    void Publish(uint64_t seq) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            filled_ = seq + 1;
        }
        work_.notify_one();
    }

    // A compressing thread: takes the blocks in order, each as it comes.
    void Work() {
        BlockDeflater deflater;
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
                if (!deflater.Compress(e.level, slot->block() - slot->dictSize, slot->dictSize,
                                       slot->block(), slot->size, slot->last, &slot->output))
                    return Fail("cannot compress " + e.Label());
                slot->adler = (uint32_t)adler32(1, slot->block(), (uInt)slot->size);
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->done = true;
            }
            ready_.notify_one();
        }
    }

    // Hands one block to the sink, in order.
    bool Write(const Slot& slot, std::string* error) {
        const size_t index = slot.entry;
        const Entry& e = entries_[index];
        EntryState& st = state_[index];
        if (abandoned_[index]) return true;  // stored already
        if (!slot.compress) {
            if (!sink_->Write(slot.block(), slot.size, error)) return false;
            st.written += slot.size;
            sink_->Advance(slot.size);
            return !slot.last || sink_->EntryDone(index, false, st.written, error);
        }
        const DeflatedBlock block = {slot.output.data(), slot.output.size(), slot.adler,
                                     slot.size,          slot.first,         slot.last};
        if (!DeflatePays(e, st.written + StreamFramer::Added(block))) return Store(index, error);
        if (slot.first) st.framer = StreamFramer(e.level);
        const StreamFramer::Put put = [&](const uint8_t* data, size_t size) {
            if (!sink_->Write(data, size, error)) return false;
            st.written += size;
            return true;
        };
        if (!st.framer.Block(block, put)) return false;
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
        if (copy_.empty()) copy_.resize(BLOCK_SIZE);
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
    std::condition_variable work_;   // compressing threads wait for a block
    std::condition_variable ready_;  // the writer waits for its next block
    uint64_t filled_ = 0;            // blocks the reader has handed over
    uint64_t claimed_ = 0;           // blocks taken by compressing threads
    uint64_t written_ = 0;           // blocks the writer is through with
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
        if (e.level < 0 || e.level > 9) {
            *error = "the level of " + e.Label() + " must be 0 to 9";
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
