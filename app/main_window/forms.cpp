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
#include <utility>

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
};

Forms& AllForms() {
    static Forms forms;
    return forms;
}

template <class T, class... Args>
void Create(std::unique_ptr<T>& slot, const std::wstring& caption, Args&&... args) {
    slot = ui::Form::Create<T>(std::forward<Args>(args)...);
    slot->SetCaption(caption);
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
    const std::wstring& name = forms.main->AppName();
    // The windows that use the engine get the main window's engine objects, lent for their lifetime.
    TEngine& engine = forms.main->Engine();
    Create(forms.details, name);
    Create(forms.wait, name);
    Create(forms.allow, name, engine);
    Create(forms.restore, name, engine);
    Create(forms.apply, name);
    Create(forms.checking, name);
    Create(forms.abort, name);
    Create(forms.sessInfo, name, engine);
    // Captioned in the user's words by their own creation step.
    forms.history = ui::Form::Create<TfrmHistory>();
    forms.schedule = ui::Form::Create<TfrmSchedule>();
    forms.restore->FSessionDetails = forms.sessInfo.get();
    forms.restore->FWait = forms.wait.get();
}

void ShowMainForm() {
    if (TfrmMain* main = frmMain()) main->Show();
}

void DestroyForms() {
    Forms& forms = AllForms();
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
    return AllForms().details.get();
}
TfrmWait* frmWait() {
    return AllForms().wait.get();
}
TfrmAllow* frmAllow() {
    return AllForms().allow.get();
}
TfrmRestore* frmRestore() {
    return AllForms().restore.get();
}
TfApply* fApply() {
    return AllForms().apply.get();
}
TfChecking* fChecking() {
    return AllForms().checking.get();
}
TfAbort* fAbort() {
    return AllForms().abort.get();
}
TfrmSessInfo* frmSessInfo() {
    return AllForms().sessInfo.get();
}
TfrmHistory* frmHistory() {
    return AllForms().history.get();
}
TfrmSchedule* frmSchedule() {
    return AllForms().schedule.get();
}
