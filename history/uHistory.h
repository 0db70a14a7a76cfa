#pragma once
// The History window: every record of the history, newest first, with its time, kind, outcome and what
// happened; filtered by kind and by any text of a record (its words, locations, names and reasons); the
// objects of the selected record below; the records shown exported to CSV or JSON. A window the user can
// make larger, created once; it reads the history anew each time it is shown.
#include "kvctl/core/history.h"
#include "kvctl/shared/history_words.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/input_controls.h"
#include "ui/list_sort.h"
#include "ui/listview.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TfrmHistory : public ui::Form {
public:
    TfrmHistory();

    void FormCreate();
    void FormShow();
    void cbxKindChange();
    void edtFindChange();
    void lvRecordsChange(int row, bool selected);
    void lvRecordsColumnClick(int column);
    int lvRecordsCompare(const ui::ListRow& a, const ui::ListRow& b);
    void btnExportClick();
    void btnCloseClick();

    // The history read again, and shown as the filters let it through.
    void LoadHistory();
    // The records the filters let through, in the list's order.
    void ShowRecords();
    // The selected record's words and objects.
    void ShowDetails();
    // Whether the record passes the kind chosen (0: every kind) and holds the text (any case).
    static bool Passes(const kv::HistoryRecord& record, int kind, const std::wstring& text,
                       const kvw::HistoryWords& words);

    // The records as a file: CSV (UTF-8 with its mark, the separator of the user's lists, one row an object
    // and one for a record without any; a field that a spreadsheet would take for a formula is quoted
    // with a leading apostrophe) or JSON (an array of the records, each with its summary in words).
    static std::string ExportCsv(const std::vector<const kv::HistoryRecord*>& records,
                                 const kvw::HistoryWords& words, const std::wstring& separator);
    static std::string ExportJson(const std::vector<const kv::HistoryRecord*>& records,
                                  const kvw::HistoryWords& words);
    // A record's time in the user's date and time form.
    static std::wstring TimeText(std::uint64_t filetime);

    // Where to export, asked with the system's save dialog (tests answer it instead).
    struct ExportChoice {
        std::wstring path;
        bool json = false;
    };
    std::function<std::optional<ExportChoice>()> FAskExportFile;

    ui::Label* lblHeading;
    ui::Label* lblKind;
    ui::ComboBox* cbxKind;
    ui::Label* lblFind;
    ui::Edit* edtFind;
    ui::Label* lblCount;
    ui::ListView* lvRecords;
    ui::Label* lblDetails;
    ui::ListView* lvObjects;
    ui::Button* btnExport;
    ui::Button* btnClose;

    ui::SortState FSort;
    kvw::HistoryWords FWords;
    std::vector<kv::HistoryRecord> FRecords; // as read, oldest first; rows carry their index
    std::wstring FProblems;                  // what of the history could not be read, in words

protected:
    void OnCreate() override { FormCreate(); }
    void OnShow() override { FormShow(); }
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    std::optional<ExportChoice> AskExportFile();
    // Every control placed for the client area as it is: the lists take what the window gains.
    void Arrange();
    bool built_ = false;
};
