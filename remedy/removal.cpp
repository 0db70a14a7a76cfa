// Removal of detected items into the quarantine: the Remove and Remove All buttons of the main window.
#include "remedy/remediation.h"

#include "app/failure.h"
#include "app/program.h"
#include "app/required_files.h"
#include "app/texts.h"
#include "base/win/error.h"
#include "base/win/unique.h"
#include "history/history_log.h"
#include "kvctl/core/text.h"
#include "remedy/results_after.h"
#include "remedy/uWait.h"
#include "ui/application.h"
#include "ui/msgbox.h"

#include <objbase.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The object being removed, and how far the removal has come ("Alpha (2 of 5)"), in the words of `format`
// (RemovingProgress, read once for a removal: looked up for each object, it cost a look at res.ini each).
std::wstring PestProgress(const std::string& format, const std::wstring& name, std::size_t done,
                          std::size_t total) {
    std::string progress = ReplaceToken(format, "%n", std::to_string(done));
    progress = ReplaceToken(progress, "%t", std::to_string(total));
    return name + L" " + DecodeUtf8(progress);
}

} // namespace

namespace remedy {

Remediation::Remediation(ui::Form& owner, const std::wstring& appName, TEngine& engine,
                         scan::ResultsList& results, ui::ListView& list,
                         std::function<TfrmWait*()> waitWindow, ui::Label& status,
                         std::function<std::wstring()> scanNote)
    : owner_(owner), appName_(appName), engine_(engine), results_(results), FDetections(results.Detections()),
      lvPests(&list), waitWindow_(std::move(waitWindow)), status_(status), scanNote_(std::move(scanNote)) {}

void Remediation::RemoveClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::ShowMessageBox(owner_.Handle(), ReadResString("AreYouSureRemove"), appName_,
                           MB_ICONWARNING | MB_YESNO) != IDYES)
        return;
    RemovePests(false);
}

void Remediation::RemoveAllClick() {
    if (!CheckRequiredFiles()) return;
    if (ui::ShowMessageBox(owner_.Handle(), ReadResString("AreYouSureRemoveAll"), appName_,
                           MB_ICONWARNING | MB_YESNO) != IDYES)
        return;
    RemovePests(true);
}

void Remediation::RemovePests(bool all) {
    if (!IsFolderWritable(ProgramFolder() + L"Quarantine\\")) {
        ui::ShowMessageBox(owner_.Handle(), ReadResString("CannotQuarantine"), appName_,
                           MB_ICONERROR | MB_OK);
        return;
    }

    std::vector<NotRemoved> refused;
    std::size_t removed = 0;
    std::optional<kvclient::EngineFailure> failure;
    kv::HistoryRecord recorded = history::NewRecord(kv::HistoryKind::Removal);
    {
        WaitShown wait(waitWindow_(), "Removing_");
        // The objects of the chosen rows: the removal counts them off as it goes. Each row's pest is asked
        // of the list once: asked for every record of every row, 2,000 rows held the window for seconds.
        std::unordered_map<int, std::size_t> objects;
        for (const auto& record : FDetections)
            ++objects[record->PestId];
        std::size_t total = 0, done = 0;
        const std::string progressFormat = ReadResStringRaw("RemovingProgress");
        for (int row = 0; row < lvPests->Count(); ++row)
            if (all || lvPests->IsSelected(row))
                if (const auto pest = objects.find(static_cast<int>(lvPests->ItemData(row)));
                    pest != objects.end())
                    total += pest->second;
        failure =
            WalkChosenRows(*lvPests, FDetections, all, [&](DetectionIndex& index, std::uint64_t serial) {
                ++done;
                wait.Show(PestProgress(progressFormat,
                                       FDetections[static_cast<size_t>(index.Find(serial))]->Name, done,
                                       std::max(total, done)));
                ui::Application::Instance().ProcessMessages();
                // Messages ran: the list may have changed under us. Only the very record shown is removed,
                // wherever it now is; a record that went meanwhile is left alone.
                const std::ptrdiff_t at = index.Find(serial);
                if (at < 0) return;
                const TPestObj& record = *FDetections[static_cast<size_t>(at)];
                if (engine_.Exterminator->RemovePest(record.PestId, record.Location, false)) {
                    recorded.Add(kv::HistoryRole::Removed, record.PestId, record.Name, record.Location);
                    index.Erase(at);
                    ++removed;
                } else {
                    const std::wstring reason = kvclient::RefusalReason();
                    if (engine_.LogRefusal)
                        engine_.LogRefusal(L"Not removed: " + record.Location + L": " + reason);
                    refused.push_back({record.Name, record.Location, reason});
                    recorded.Add(kv::HistoryRole::NotRemoved, record.PestId, record.Name, record.Location,
                                 reason);
                }
            });
    }
    results_.ShowRemainingResults();
    recorded.outcome = failure           ? kv::HistoryOutcome::Failed
                       : refused.empty() ? kv::HistoryOutcome::Completed
                                         : kv::HistoryOutcome::Incomplete;
    if (failure) recorded.message = failure->Text();
    if (std::wstring error; (recorded.Count(kv::HistoryRole::Removed) || !refused.empty() || failure) &&
                            !history::Record(recorded, error) && engine_.LogRefusal)
        engine_.LogRefusal(L"The history could not be written: " + error);
    // The scan's words on what it could not examine stay: removing what it found does not make it whole.
    const std::wstring note = scanNote_ ? scanNote_() : std::wstring();
    status_.SetText(RemovalOutcomeText(removed, refused) + (note.empty() ? L"" : L"\r\n" + note));
    status_.Show();
    // Once, after the removal, with the list as it now stands behind it.
    if (!refused.empty())
        ui::ShowMessageBox(owner_.Handle(), NotRemovedText(refused), appName_, MB_ICONERROR | MB_OK);
    ShowEngineFailure(failure);
}

std::wstring NotRemovedText(const std::vector<NotRemoved>& refused) {
    // The most a box names; the trace log keeps every one.
    constexpr std::size_t kNamed = 8;
    const std::string count = std::to_string(refused.size());
    std::wstring text = refused.size() == 1
                            ? ReadResString("NotRemovedOne")
                            : DecodeUtf8(ReplaceToken(ReadResStringRaw("NotRemovedMany"), "%d", count));
    bool diskFull = false, inUse = false;
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const NotRemoved& object = refused[i];
        diskFull = diskFull || TellsDiskFull(object.reason);
        inUse = inUse || TellsInUseByBrowser(object.reason);
        if (i < kNamed)
            text += L"\r\n\r\n" + PestNameText(object.name) + L": " + LocationPlace(object.location) +
                    L"\r\n" + object.reason;
    }
    if (refused.size() > kNamed) {
        const std::size_t more = refused.size() - kNamed;
        text += L"\r\n\r\n" + (more == 1 ? ReadResString("NotRemovedOneMore")
                                         : DecodeUtf8(ReplaceToken(ReadResStringRaw("NotRemovedMoreMany"),
                                                                   "%d", std::to_string(more))));
    }
    // What the user can do, in the user's language: the engine's reasons above are its own words.
    if (inUse) text += L"\r\n\r\n" + ReadResString("InUseByBrowser");
    if (diskFull) text += L"\r\n\r\n" + ReadResString("DiskFull");
    text += L"\r\n\r\n" + ReadResString(refused.size() == 1 ? "NotRemovedStaysOne" : "NotRemovedStayMany");
    return text;
}

std::wstring RemovalOutcomeText(std::size_t removed, const std::vector<NotRemoved>& refused) {
    const std::wstring done = CountedText("RemovalDone", removed);
    if (refused.empty()) return done;
    std::vector<std::wstring> reasons;
    for (const NotRemoved& object : refused)
        reasons.push_back(object.reason);
    return done + CountedText("RemovalLeft", refused.size(), kv::CountedReasons(reasons));
}

bool IsFolderWritable(const std::wstring& folder) {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return false;
    wchar_t text[40] = {};
    if (StringFromGUID2(guid, text, 40) != 39) return false;
    const std::wstring name(text);

    const std::wstring path = folder + name;
    // A new name every time: an earlier probe that could not be deleted is never written over.
    base::win::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    const std::string line = ToAnsi(name) + "\r\n";
    DWORD written = 0;
    const bool wrote =
        WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size() && FlushFileBuffers(file.Get());
    const bool closed = file.Close();
    DeleteFileW(path.c_str());
    return wrote && closed;
}

} // namespace remedy
