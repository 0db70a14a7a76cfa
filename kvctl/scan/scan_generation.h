// Which scan the engine is in, for the removals that follow it.
#pragma once

#include <atomic>

namespace kvw {

// Bumped at the start of every scan step: the exterminator starts a new quarantine session with the
// first removal after a scan.
extern std::atomic<unsigned long> g_scanGeneration;

} // namespace kvw
