// SPDX-License-Identifier: Zlib
// The entries' compression over the ring: the reading thread, the compressing
// threads, and on the calling thread the writing in order and the fallback to storing.
#include "entries.h"

#include "ring.h"
#include "stream.h"

#include <algorithm>
#include <atomic>
#include <libdeflate.h>
#include <memory>
#include <system_error>

namespace pack {

namespace {

// Pieces in flight beyond two per compressing thread, so that a thread held up for
// a while (by a slow piece, or by the system) does not stall the others at once.
const size_t RING_SLACK = 4;

// One piece on its way from the reading thread through a compressing thread to the
// writer.
struct Slot {
    std::vector<uint8_t> input;  // PIECE_SIZE bytes of room
    size_t size = 0;
    size_t entry = 0;
    bool first = false;
    bool last = false;
    bool compress = false;  // false: the bytes go in as they are
    std::vector<uint8_t> output;
    uint32_t adler = 1;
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

// The three sides of the ring for a list of entries. The ring holds every lock; what
// else more than one thread reads is fixed before the threads start, or is the
// flags of the entries the writer has given up deflating, which are atomic.
class EntryCompression {
public:
    EntryCompression(const std::vector<Entry>& entries, int threads, EntrySink* sink)
        : entries_(entries),
          sink_(sink),
          abandoned_(new std::atomic<bool>[entries.size()]),
          state_(entries.size()),
          ring_((size_t)threads * 2 + RING_SLACK) {
        for (size_t i = 0; i < entries.size(); ++i) abandoned_[i] = false;
        for (size_t i = 0; i < ring_.Slots(); ++i) ring_[i].input.resize(PIECE_SIZE);
    }

    // The reading thread and `threads` compressing ones (RingCore::Start).
    void Start(int threads) {
        ring_.Start([this] { ReadAll(); }, threads, [this] { CompressPieces(); });
    }

    // The writer's side, on the calling thread: every piece in order to the sink.
    bool Run(std::string* error) {
        for (;;) {
            uint64_t piece = 0;
            switch (ring_.Take(&piece, error)) {
            case RingCore::END:
                return true;
            case RingCore::FAILED:
                return false;
            case RingCore::PIECE:
                break;
            }
            if (!Write(ring_[piece], error)) return false;
            ring_.Release();
        }
    }

private:
    struct EntryState {
        uint64_t written = 0;   // bytes of the stream, or stored bytes, so far
        uint64_t advanced = 0;  // input bytes reported
        StreamFramer framer;
    };

    // The reading thread: every entry in order, a piece at a time, into the ring.
    void ReadAll() {
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            std::unique_ptr<EntryReader> reader = e.open ? e.open() : nullptr;
            if (!reader) return ring_.Fail("cannot open " + e.Label());
            const bool compress = TriesDeflate(e);
            uint64_t left = e.size;
            bool first = true;
            do {
                uint64_t piece = 0;
                if (!ring_.NextFree(&piece)) return;
                Slot& slot = ring_[piece];
                slot.entry = i;
                slot.first = first;
                slot.compress = compress;
                slot.size = (size_t)std::min<uint64_t>(left, PIECE_SIZE);
                left -= slot.size;
                slot.last = left == 0;
                std::string why = ReadFully(reader.get(), slot.input.data(), slot.size, e.Label());
                if (why.empty() && slot.last) why = CheckEnd(reader.get(), e.Label());
                // The writer stores this entry from a fresh read; the slot is
                // filled again with the next entry's first piece.
                if (abandoned_[i]) break;
                if (!why.empty()) return ring_.Fail(why);
                ring_.Publish();
                first = false;
            } while (left > 0 && !abandoned_[i]);
        }
    }

    // A compressing thread: deflates the pieces it claims, passes on the others.
    void CompressPieces() {
        PieceDeflater deflater;
        uint64_t piece = 0;
        while (ring_.Claim(&piece)) {
            Slot& slot = ring_[piece];
            slot.output.clear();
            if (slot.compress && !abandoned_[slot.entry]) {
                const Entry& e = entries_[slot.entry];
                if (!deflater.Compress(e.level, slot.input.data(), slot.size, slot.last, &slot.output))
                    return ring_.Fail("cannot compress " + e.Label());
                slot.adler = libdeflate_adler32(1, slot.input.data(), slot.size);
            }
            ring_.Finish(piece);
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
    std::unique_ptr<std::atomic<bool>[]> abandoned_;
    std::vector<EntryState> state_;  // the writer's
    std::vector<uint8_t> copy_;      // the writer's, for storing
    // Last, so that it goes first: its threads end before what they use.
    PieceRing<Slot> ring_;
};

}  // namespace

bool CompressEntries(const std::vector<Entry>& entries, int threads, EntrySink* sink, std::string* error) {
    error->clear();
    // Preconditions: the request's check (request.h) words the rules for the user.
    if (threads < 1 || threads > MAX_THREADS) return (*error = "threads outside 1 to MAX_THREADS", false);
    for (const Entry& e : entries)
        if (e.level < 0 || e.level > MAX_LEVEL) return (*error = e.Label() + ": level outside 0 to MAX_LEVEL", false);
    if (entries.empty()) return true;
    std::unique_ptr<EntryCompression> compression;
    try {
        compression.reset(new EntryCompression(entries, threads, sink));
        compression->Start(threads);
    } catch (const std::system_error& e) {
        *error = std::string("cannot start the compressing threads: ") + e.what();
        return false;
    }
    return compression->Run(error);
}

}  // namespace pack
