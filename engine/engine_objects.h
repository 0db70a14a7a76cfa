#pragma once
// The engine objects the application drives. The main window owns one group, creates its objects in a
// fixed order at start and lends the group by reference to the windows and functions that use it.
#include "engine/kvctlMethods.h"

#include <functional>
#include <memory>
#include <string>

struct TEngine {
    std::unique_ptr<TCScanner> Scanner;
    std::unique_ptr<TCUpdater> Updater;
    std::unique_ptr<TCPestDatabase> PestDatabase;
    std::unique_ptr<TCExterminator> Exterminator;
    std::unique_ptr<TCQuarantinedItem> QuarantinedItem;
    std::unique_ptr<TCQuarantine> Quarantine;
    std::unique_ptr<TCExcludedItem> ExcludedItem;
    std::unique_ptr<TCExcluder> Excluder;
    // Where the windows that borrow the group record an engine's refusal with its reason: the main
    // window's trace log.
    std::function<void(const std::wstring&)> LogRefusal;
    // A new quarantine object of the calling thread's apartment, initialised with the program folder (its
    // IsInitialized tells whether that succeeded), for a restore run on a thread of its own: the engine's
    // objects are apartment-threaded, and those above are called only on the thread that made them.
    std::function<std::unique_ptr<TCQuarantine>()> NewQuarantine;
};
