#pragma once
// The scheduled scan's window: never, every day or every week (on a day), at a time; a quick or a full
// scan; removing what is found or only reporting it. OK registers the task with Windows' Task Scheduler
// (kvctl/shared/task_scheduler.h) and keeps the setting under the options key; a refusal is said and the
// window stays open. Also the check at start: a task set earlier that is gone or changed is said.
#include "kvctl/core/task_schedule.h"
#include "kvctl/shared/history_words.h"
#include "kvctl/shared/task_scheduler.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/input_controls.h"

#include <functional>
#include <string>

class TfrmSchedule : public ui::Form {
public:
    TfrmSchedule();

    void FormCreate();
    void FormShow();
    void cbxFrequencyChange();
    void btnOkClick();
    void btnCancelClick();

    // The schedule as the controls set it, and the controls set to one.
    kv::ScanSchedule Chosen() const;
    void ShowSchedule(const kv::ScanSchedule& schedule);

    // The registry key of the options (under HKEY_CURRENT_USER) the setting is kept below.
    std::wstring FOptionsKey;
    // Registers the task (tests may put another in its place).
    std::function<kvw::ScheduleResult(const kv::ScanSchedule&)> FSetSchedule;

    ui::Label* lblHeading;
    ui::Label* lblWhen;
    ui::ComboBox* cbxFrequency;
    ui::Label* lblDay;
    ui::ComboBox* cbxDay;
    ui::Label* lblTime;
    ui::TimePicker* dtpTime;
    ui::CheckBox* chkFull;
    ui::CheckBox* chkRemove;
    ui::Label* lblNote;
    ui::Button* btnOk;
    ui::Button* btnCancel;
    kvw::HistoryWords FWords;

protected:
    void OnCreate() override { FormCreate(); }
    void OnShow() override { FormShow(); }
};

namespace history {

// What the check at start has to say of the scheduled scan set earlier, in the user's words; empty when it
// is as set (or none is set).
std::wstring ScheduleProblem(const kvw::ScheduleCheck& check, const kvw::HistoryWords& words);

} // namespace history
