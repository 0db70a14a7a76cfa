/*
 * Shows and sets the scheduled scan, and words the check at start. The constructor places the
 * controls with placeholder captions and wires the handlers. FormCreate puts the user's words on
 * them and fills both lists. FormShow shows the setting kept under FOptionsKey through
 * ShowSchedule. OK reads the controls through Chosen and passes the schedule to FSetSchedule; a
 * refusal keeps the window open, while kept differences are only warned of. ScheduleProblem turns
 * a check into one message.
 */
#include "history/uSchedule.h"

#include "app/program.h"
#include "history/history_log.h"
#include "ui/msgbox.h"

using ui::Bounds;

namespace {
// The client size; the full-width controls fit it as 12 + 446 + 12 = 470.
constexpr int kWidth = 470, kHeight = 268;
// The days in the order of the week as the list shows them, Monday first.
constexpr int kDays[] = {1, 2, 3, 4, 5, 6, 0};
} // namespace

TfrmSchedule::TfrmSchedule()
    : Form(ui::FormOptions{.border = ui::BorderStyle::Dialog, .clientWidth = kWidth, .clientHeight = kHeight}) {
    SetCaption(L"_Scheduled scan");
    lblHeading = Add<ui::Label>(*this, L"_Heading", Bounds{.x = 12, .y = 12, .width = 446, .height = 17});
    lblHeading->SetBold(true);
    lblWhen = Add<ui::Label>(*this, L"_&Scan:", Bounds{.x = 12, .y = 44, .width = 60, .height = 17});
    cbxFrequency = Add<ui::ComboBox>(*this, Bounds{.x = 75, .y = 40, .width = 130, .height = 120});
    lblDay = Add<ui::Label>(*this, L"_&On:", Bounds{.x = 215, .y = 44, .width = 40, .height = 17});
    cbxDay = Add<ui::ComboBox>(*this, Bounds{.x = 258, .y = 40, .width = 110, .height = 200});
    lblTime = Add<ui::Label>(*this, L"_&At:", Bounds{.x = 375, .y = 44, .width = 25, .height = 17});
    dtpTime = Add<ui::TimePicker>(*this, Bounds{.x = 402, .y = 40, .width = 56, .height = 22});
    chkFull = Add<ui::CheckBox>(*this, L"_&Full", Bounds{.x = 12, .y = 76, .width = 446, .height = 20});
    chkRemove = Add<ui::CheckBox>(*this, L"_&Remove", Bounds{.x = 12, .y = 100, .width = 446, .height = 20});
    lblNote = Add<ui::Label>(*this, L"_Note", Bounds{.x = 12, .y = 132, .width = 446, .height = 84},
                             ui::lfWordWrap | ui::lfNoPrefix);
    btnOk = Add<ui::Button>(*this, L"_OK", Bounds{.x = 272, .y = 230, .width = 90, .height = 27});
    btnCancel = Add<ui::Button>(*this, L"_Cancel", Bounds{.x = 368, .y = 230, .width = 90, .height = 27});
    btnOk->SetDefault(true);
    btnCancel->SetCancel(true);
    cbxFrequency->OnChange = [this] { cbxFrequencyChange(); };
    btnOk->OnClick = [this] { btnOkClick(); };
    btnCancel->OnClick = [this] { btnCancelClick(); };
    // FWords and FOptionsKey are read when the lambda runs, not when it is made, so it sees the
    // words loaded in FormCreate and the key set after construction.
    FSetSchedule = [this](const kv::ScanSchedule& schedule) {
        return kvw::SetScheduledScan(ProgramFolder(), FOptionsKey, schedule, FWords.Text("TaskDescription"));
    };
    CenterOnScreen();
}

void TfrmSchedule::FormCreate() {
    FWords = history::Words();
    const kvw::HistoryWords& w = FWords;
    SetCaption(w.Text("ScheduleCaption"));
    lblHeading->SetText(w.Text("ScheduleHeading"));
    lblWhen->SetText(w.Text("ScheduleWhen"));
    lblDay->SetText(w.Text("ScheduleOn"));
    lblTime->SetText(w.Text("ScheduleAt"));
    chkFull->SetText(w.Text("ScheduleFull"));
    chkRemove->SetText(w.Text("ScheduleRemoveFound"));
    lblNote->SetText(w.Text("ScheduleNote"));
    btnOk->SetText(w.Text("OK"));
    btnCancel->SetText(w.Text("Cancel"));
    cbxFrequency->Clear();
    for (const char* key : {"ScheduleNever", "ScheduleEveryDay", "ScheduleEveryWeek"})
        cbxFrequency->AddItem(w.Text(key));
    cbxDay->Clear();
    for (int day : kDays)
        cbxDay->AddItem(w.Day(day));
}

void TfrmSchedule::FormShow() {
    // FOptionsKey has to be set before the window is shown, since the kept setting is read from it
    // here.
    ShowSchedule(kvw::ReadScheduleSetting(FOptionsKey).schedule);
    cbxFrequency->SetFocus();
}

void TfrmSchedule::ShowSchedule(const kv::ScanSchedule& s) {
    // The frequency value is used as the list index, so the enum's order has to match the items
    // added in FormCreate: never, every day, every week.
    cbxFrequency->SetItemIndex(static_cast<int>(s.frequency));
    // A day that matches no entry leaves the list's earlier selection as it was.
    for (int i = 0; i < 7; ++i)
        if (kDays[i] == s.day) cbxDay->SetItemIndex(i);
    dtpTime->SetTime(s.hour, s.minute);
    chkFull->SetChecked(s.full);
    chkRemove->SetChecked(s.remove);
    // Sets the enabled state for the frequency just shown.
    cbxFrequencyChange();
}

kv::ScanSchedule TfrmSchedule::Chosen() const {
    kv::ScanSchedule s;
    // With no selection (-1) the frequency becomes the first value, never.
    s.frequency = static_cast<kv::ScheduleFrequency>(std::max(0, cbxFrequency->ItemIndex()));
    // With no day selected (-1) the index is clamped to 0, which gives day 1.
    s.day = kDays[std::clamp(cbxDay->ItemIndex(), 0, 6)];
    s.hour = dtpTime->Hour();
    s.minute = dtpTime->Minute();
    s.full = chkFull->Checked();
    s.remove = chkRemove->Checked();
    return s;
}

void TfrmSchedule::cbxFrequencyChange() {
    const int frequency = cbxFrequency->ItemIndex();
    // Frequency 0 (never) disables the time and both options; only 2 (every week) enables the day.
    const bool on = frequency > 0;
    for (ui::Control* control : std::initializer_list<ui::Control*>{lblTime, dtpTime, chkFull, chkRemove})
        control->SetEnabled(on);
    lblDay->SetEnabled(frequency == 2);
    cbxDay->SetEnabled(frequency == 2);
}

void TfrmSchedule::btnOkClick() {
    const kv::ScanSchedule schedule = Chosen();
    const kvw::ScheduleResult result = FSetSchedule(schedule);
    // With no modal result set, the window stays open so the user can change the schedule or
    // cancel.
    if (!result.done) {
        ui::ShowMessageBox(Handle(), FWords.Text("ScheduleNotSet", {FWords.Failure(result.failure)}), Caption(), MB_ICONERROR | MB_OK);
        return;
    }
    // The task was registered but some settings were not kept. They are joined as "A, B" and
    // warned of, and the window still closes with OK.
    if (!result.differences.empty()) {
        std::wstring differences;
        for (kv::TaskDifference d : result.differences)
            differences += (differences.empty() ? L"" : L", ") + FWords.Difference(d);
        ui::ShowMessageBox(Handle(), FWords.Text("ScheduleNotKept", {differences}), Caption(),
                           MB_ICONWARNING | MB_OK);
    }
    SetModalResult(ui::mrOk);
}

void TfrmSchedule::btnCancelClick() {
    SetModalResult(ui::mrCancel);
}

namespace history {

// Missing and Changed name the schedule that was set, Unknown names only the failure, and every
// other state gives an empty text.
std::wstring ScheduleProblem(const kvw::ScheduleCheck& check, const kvw::HistoryWords& words) {
    using State = kvw::ScheduleCheck::State;
    const std::wstring set = words.Schedule(check.schedule);
    switch (check.state) {
    case State::Missing:
        return words.Text("ScheduleMissing", {set});
    case State::Changed: {
        std::wstring differences;
        for (kv::TaskDifference d : check.differences)
            differences += (differences.empty() ? L"" : L", ") + words.Difference(d);
        return words.Text("ScheduleChanged", {set, differences});
    }
    case State::Unknown:
        return words.Text("ScheduleUnknown", {words.Failure(check.failure)});
    default:
        return L"";
    }
}

} // namespace history
