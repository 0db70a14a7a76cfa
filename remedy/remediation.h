#pragma once
// Removal of detected items into the quarantine (Remove, Remove All) and allowing them (Allow): the
// records of the chosen rows go to the engine, and the rows and records it took leave the results.
#include "engine/engine_objects.h"
#include "scan/results_list.h"
#include "ui/form.h"
#include "ui/controls.h"
#include "ui/listview.h"

#include <functional>
#include <string>
#include <vector>

class TfrmWait;

namespace remedy {

class Remediation {
public:
    // `owner` owns the questions and error boxes; `appName` captions them; `waitWindow` gives the
    // please-wait window shown during a removal (nullptr: none); `status` says what a removal did, followed
    // by what `scanNote` gives: what the scan could not examine, which a removal leaves as true as before.
    Remediation(ui::Form& owner, const std::wstring& appName, TEngine& engine, scan::ResultsList& results,
                ui::ListView& lvPests, std::function<TfrmWait*()> waitWindow, ui::Label& status,
                std::function<std::wstring()> scanNote = {});
    Remediation(const Remediation&) = delete;
    Remediation& operator=(const Remediation&) = delete;

    void RemoveClick();
    void RemoveAllClick();
    void RemovePests(bool all);
    void AllowClick();

private:
    ui::Form& owner_;
    const std::wstring& appName_;
    TEngine& engine_;
    scan::ResultsList& results_;
    TDetections& FDetections;
    ui::ListView* lvPests;
    std::function<TfrmWait*()> waitWindow_;
    ui::Label& status_;
    std::function<std::wstring()> scanNote_;
};

// An object the engine did not take into the quarantine: its pest's name, its location, the engine's reason.
struct NotRemoved {
    std::wstring name, location, reason;
};
// What the user reads after a removal that left objects in place: a line in the user's language, each
// object (the first few) with the engine's reason, what the user can do, and that they stay in the list.
std::wstring NotRemovedText(const std::vector<NotRemoved>& refused);

// What the status line says once a removal is over: how many objects went into the quarantine, and how many
// were left and why, each reason once with how often it was given ("31 objects moved to the quarantine,
// 2 left in place: REASON (2)").
std::wstring RemovalOutcomeText(std::size_t removed, const std::vector<NotRemoved>& refused);

// Whether a file can be made, written, flushed and closed in `folder` (probed with a new name each time,
// then deleted).
bool IsFolderWritable(const std::wstring& folder);

} // namespace remedy
