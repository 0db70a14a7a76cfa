/*
 * Process-wide counts of live engine objects, kept by ComObject, and of locks.
 */
#include "kvctl/platform/com_object.h"

namespace kvw {

std::atomic<long> g_objectCount{0};
std::atomic<long> g_lockCount{0};

} // namespace kvw
