#include "app/main_window/forms.h"

#include "app/main_window/uMain.h"
#include "details/uDetails.h"
#include "history/uHistory.h"
#include "history/uSchedule.h"
#include "lists/uAllow.h"
#include "lists/uRestore.h"
#include "lists/uSessInfo.h"
#include "remedy/uWait.h"
#include "scan/uAbort.h"
#include "ui/application.h"
#include "update/uApply.h"
#include "update/uChecking.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {
struct Forms {
    std::unique_ptr<TfrmMain> main;
    std::unique_ptr<TfrmDetails> details;
    std::unique_ptr<TfrmWait> wait;
    std::unique_ptr<TfrmAllow> allow;
    std::unique_ptr<TfrmRestore> restore;
    std::unique_ptr<TfApply> apply;
    std::unique_ptr<TfChecking> checking;
    std::unique_ptr<TfAbort> abort;
    std::unique_ptr<TfrmSessInfo> sessInfo;
    std::unique_ptr<TfrmHistory> history;
    std::unique_ptr<TfrmSchedule> schedule;
    // The other windows are made when first asked for while this holds, captioned with this name.
    bool open = false;
    std::wstring caption;
    std::vector<ui::Form*> captioned; // those made so far that carry it
};

Forms& AllForms() {
    static Forms forms;
    return forms;
}

// A window other than the main window, made the first time it is asked for: a run that never shows it
// never pays for its system windows. It reads its texts from res.ini then, as every window does when
// it is made, and is captioned with the application name right after.
template <class T, class... Args> T* Made(std::unique_ptr<T>& slot, Args&&... args) {
    Forms& forms = AllForms();
    if (!slot && forms.open) {
        slot = ui::Form::Create<T>(std::forward<Args>(args)...);
        slot->SetCaption(forms.caption);
        forms.captioned.push_back(slot.get());
    }
    return slot.get();
}

// The same for a window captioned in the user's words by its own creation step.
template <class T> T* MadeOwnCaption(std::unique_ptr<T>& slot) {
    if (!slot && AllForms().open) slot = ui::Form::Create<T>();
    return slot.get();
}

template <class T> void Release(std::unique_ptr<T>& slot) {
    if (!slot) return;
    try {
        slot->Destroy();
    } catch (const std::exception& e) {
        ui::Application::Instance().ShowException(e);
    }
    slot.reset();
}
} // namespace

void CreateForms() {
    CreateForms([] { return ui::Form::Create<TfrmMain>(); });
}

void CreateForms(const std::function<std::unique_ptr<TfrmMain>()>& createMain) {
    DestroyForms();
    Forms& forms = AllForms();
    ui::Application& app = ui::Application::Instance();
    app.CreateHandle();
    forms.main = createMain();
    app.SetMainForm(forms.main.get());
    forms.caption = forms.main->AppName();
    forms.open = true;
}

void CaptionOtherForms(const std::wstring& caption) {
    Forms& forms = AllForms();
    forms.caption = caption;
    for (ui::Form* form : forms.captioned)
        form->SetCaption(caption);
}

void ShowMainForm() {
    if (TfrmMain* main = frmMain()) main->Show();
}

void DestroyForms() {
    Forms& forms = AllForms();
    // No window is made any more, not even by another window's destroy step.
    forms.open = false;
    forms.captioned.clear();
    if (forms.restore) {
        forms.restore->FSessionDetails = nullptr;
        forms.restore->FWait = nullptr;
    }
    Release(forms.schedule);
    Release(forms.history);
    Release(forms.sessInfo);
    Release(forms.abort);
    Release(forms.checking);
    Release(forms.apply);
    Release(forms.restore);
    Release(forms.allow);
    Release(forms.wait);
    Release(forms.details);
    if (forms.main) {
        ui::Application& app = ui::Application::Instance();
        if (app.MainForm() == forms.main.get()) app.SetMainForm(nullptr);
        Release(forms.main);
    }
}

TfrmMain* frmMain() {
    return AllForms().main.get();
}
TfrmDetails* frmDetails() {
    return Made(AllForms().details);
}
TfrmWait* frmWait() {
    return Made(AllForms().wait);
}
TfrmAllow* frmAllow() {
    Forms& forms = AllForms();
    return forms.main ? Made(forms.allow, forms.main->Engine()) : forms.allow.get();
}
TfrmRestore* frmRestore() {
    Forms& forms = AllForms();
    if (!forms.main) return forms.restore.get();
    TfrmRestore* restore = Made(forms.restore, forms.main->Engine());
    // It hands work to two windows of its own: made with it (or at its next use, where making one failed).
    if (restore && forms.open) {
        if (!restore->FSessionDetails) restore->FSessionDetails = frmSessInfo();
        if (!restore->FWait) restore->FWait = frmWait();
    }
    return restore;
}
TfApply* fApply() {
    return Made(AllForms().apply);
}
TfChecking* fChecking() {
    return Made(AllForms().checking);
}
TfAbort* fAbort() {
    return Made(AllForms().abort);
}
TfrmSessInfo* frmSessInfo() {
    Forms& forms = AllForms();
    return forms.main ? Made(forms.sessInfo, forms.main->Engine()) : forms.sessInfo.get();
}
TfrmHistory* frmHistory() {
    return MadeOwnCaption(AllForms().history);
}
TfrmSchedule* frmSchedule() {
    return MadeOwnCaption(AllForms().schedule);
}
