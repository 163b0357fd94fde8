// SPDX-License-Identifier: Zlib
// Messages on standard error: warnings, notes and the progress bar.
#include "progress.h"
#include "packer.h"
#include "sys.h"

#include <cstdio>

namespace cli {

// Prints one-line messages and a progress bar redrawn in place on standard error. The constructor
// and Add both draw through Draw, which skips an unchanged reading, and Finish erases the line.
// ProgressFeed turns running totals into the increments Add takes.
void Warn(const std::string& message) {
    std::fprintf(stderr, "setup-pack: warning: %s\n", message.c_str());
}

void Note(const std::string& message) { std::fprintf(stderr, "setup-pack: note: %s\n", message.c_str()); }

Progress::Progress(const std::string& label, uint64_t total)
    : label_(label.size() > 24 ? label.substr(0, 21) + "..." : label),
      total_(total),
      active_(total >= MIN_TOTAL && sys::StderrIsTerminal()) {
    Draw();
}

Progress::~Progress() { Finish(); }

void Progress::Add(uint64_t units) {
    done_ += units;
    // Keeps the reading at 1000 or below, so the count of dots in Draw cannot go negative.
    if (done_ > total_) done_ = total_;
    Draw();
}

void Progress::Draw() {
    if (!active_) return;
    const int permille = total_ ? (int)(done_ * 1000 / total_) : 1000;
    if (permille == shown_) return;
    shown_ = permille;
    const int cells = 30;
    // At 455 per mille: 13 hashes, 17 dots and " 45.5%".
    const int filled = permille * cells / 1000;
    std::string line = "\r" + label_ + " [";
    line.append((size_t)filled, '#');
    line.append((size_t)(cells - filled), '.');
    char tail[32];
    std::snprintf(tail, sizeof tail, "] %3d.%d%%", permille / 10, permille % 10);
    line += tail;
    // Less the leading carriage return, which takes no column.
    width_ = line.size() - 1;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    sys::SetProgressLineOpen(true);
}

void Progress::Finish() {
    if (!active_) return;
    // Makes a second call, such as the destructor's, do nothing.
    active_ = false;
    // Blank the line so that the next message starts clean.
    std::string blank = "\r" + std::string(width_, ' ') + "\r";
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    sys::SetProgressLineOpen(false);
}

pack::ProgressFn ProgressFeed::Fn() {
    // Captures this, so the feed must outlive the returned function.
    return [this](uint64_t done, uint64_t total) {
        if (!bar_) bar_ = std::make_unique<Progress>(label_, total);
        // Reports of 300, then 500 add 200; a repeated or lower one is skipped, as the unsigned
        // difference would wrap.
        if (done > shown_) {
            bar_->Add(done - shown_);
            shown_ = done;
        }
    };
}

}  // namespace cli
