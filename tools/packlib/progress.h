// SPDX-License-Identifier: Zlib
// How a long piece of work tells how far it has come: the one shape of progress that
// create, verify and extract report in, and the command line draws as a bar.
#pragma once

#include <cstdint>
#include <functional>

namespace pack {

// Told how far the work has come: `done` of `total` units (bytes), done rising to
// total. It may throw to stop the work (an interrupt); the exception passes through.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

}  // namespace pack
