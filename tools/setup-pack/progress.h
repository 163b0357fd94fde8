// SPDX-License-Identifier: Zlib
// A progress bar on standard error, drawn only when standard error is a terminal and
// the work is large enough to be worth one; otherwise it prints nothing at all.
#pragma once

#include "../packlib/reading.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cli {

class Progress {
public:
    // Work of `total` units (bytes); below MIN_TOTAL no bar is drawn.
    Progress(const std::string& label, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Add(uint64_t units);
    // Clears the bar's line; called by the destructor too.
    void Finish();

    static const uint64_t MIN_TOTAL = 8ull << 20;

private:
    void Draw();

    std::string label_;
    uint64_t total_;
    uint64_t done_ = 0;
    int shown_ = -1;  // per mille last drawn
    bool active_;
    size_t width_ = 0;
};

// A bar fed by the library's reports of how far it has come (pack::ProgressFn),
// made at the first report, when the total is known.
class ProgressFeed {
public:
    explicit ProgressFeed(std::string label) : label_(std::move(label)) {}
    pack::ProgressFn Fn();

private:
    std::string label_;
    std::unique_ptr<Progress> bar_;
    uint64_t shown_ = 0;
};

}  // namespace cli
