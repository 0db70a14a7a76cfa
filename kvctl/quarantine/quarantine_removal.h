// One removal into the quarantine, the one sequence every caller removes through (the exterminator's COM
// face, and through it the program and KVClean): the object captured whole into the session, deleted from
// its place, its entry withdrawn again where nothing changed, and a new session published with its first
// entry. The outcome comes back with its reason in words.
#pragma once

#include "kvctl/platform/definition_cache.h"
#include "kvctl/quarantine/quarantine_store.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kvw {

enum class RemovalOutcome {
    Removed,    // in the session and gone from its place (or taken already by this session)
    Refused,    // left in place as it is, and nothing of it in the quarantine
    Incomplete, // part of it left its place: the entry stays in the session, the rest is in place
    Unchanged,  // it holds nothing the engine would change: nothing done, no entry
    Failed,     // the quarantine could not take it (its key, its folder, its session): nothing done
    Invalid,    // not a location, or a pest the definitions do not know
};

struct RemovalResult {
    RemovalOutcome outcome = RemovalOutcome::Failed;
    std::wstring reason; // in words, for every outcome but Removed
    DWORD code = 0;      // the system's error code where the system's refusal decided (else 0)

    bool Removed() const { return outcome == RemovalOutcome::Removed; }
};

// The removals of one caller. They go into one session until a new scan begins: its first removal opens a
// new session (a session restored or deleted meanwhile is not written to again either). One removal at a
// time: the caller serialises its calls.
class RemovalJob {
public:
    // The quarantine of the program folder (with its backslash) made ready: nullptr when it cannot be made
    // or the definitions do not load. What removals and restores killed midway left is discarded first.
    static std::unique_ptr<RemovalJob> Open(const std::wstring& programFolder);

    RemovalJob(std::wstring programFolder, SharedDefinitions defs);
    RemovalJob(const RemovalJob&) = delete;
    RemovalJob& operator=(const RemovalJob&) = delete;

    RemovalResult Remove(std::int32_t pestId, const std::wstring& location);

    // A new scan began: the next removal opens a new session.
    void NewScan();
    // The session this scan's removals went into so far; empty before the first.
    const std::wstring& Session() const { return session_; }

    // Consecutive removals of cookies keep their store open (a CookieBatch) until the caller ends the batch.
    bool InCookieBatch() const { return batch_ != nullptr; }
    void EndCookieBatch() { batch_.reset(); }

private:
    struct Target;
    bool Capture(const Target& target, std::vector<CapturedObject>& objects, std::wstring& error);
    bool Record(std::int32_t pestId, const std::wstring& location, const std::wstring& pestName,
                const std::vector<CapturedObject>& objects, std::uint64_t& before, RemovalResult& failure);
    bool TakenInThisSession(std::int32_t pestId, const std::wstring& location,
                            const std::wstring& path) const;
    bool SessionLives() const;

    std::wstring folder_, quarantine_, session_;
    SharedDefinitions defs_;
    std::unique_ptr<CookieBatch> batch_;
    std::set<std::pair<std::int32_t, std::wstring>> taken_; // what this session took: pest, folded location
    std::vector<std::pair<std::wstring, bool>> takenPaths_; // and their places on disk (folded; a folder?)
};

} // namespace kvw
