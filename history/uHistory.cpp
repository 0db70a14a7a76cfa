/*
 * A resizable window that lists the history's records, filtered by kind and by case-folded search
 * text and sortable by column. It shows the chosen record's details and objects, and it exports
 * the shown rows to CSV or JSON. FormCreate loads the words of the program's language and must
 * come before FormShow, which reads the history. ShowRecords rebuilds the list, and each row's
 * data is its record's index in FRecords, which sorting, details and export all read back. Arrange
 * lays out the controls once the constructor has built them.
 */
#include "history/uHistory.h"

#include "history/history_log.h"
#include "kvctl/core/text.h"
#include "kvctl/shared/history_store.h"
#include "kvctl/shared/history_words.h"
#include "app/program.h"
#include "base/win/error.h"
#include "base/win/unique.h"
#include "ui/msgbox.h"

#include <commdlg.h>

#include <algorithm>

using ui::Bounds;

namespace {

// The design's client size, which is also the smallest client size the window can be given (see
// WM_GETMINMAXINFO in HandleMessage).
constexpr int kWidth = 720, kHeight = 482;
// The design's heights of the two lists; what the window gains goes to them, three parts to two.
constexpr int kRecordsTop = 66, kRecordsHeight = 200, kObjectsHeight = 110;

// The caller folds the search text once; only the field is folded here.
bool Contains(const std::wstring& text, const std::wstring& folded) {
    return kv::FoldCase(text).find(folded) != std::wstring::npos;
}

std::string Utf8(const std::wstring& text) {
    return kv::WideToUtf8(text);
}

// A CSV field: quoted when it holds the separator, a quote or a line break; one a spreadsheet would
// compute (=, +, -, @ first) is kept as text by a leading apostrophe.
std::wstring CsvField(std::wstring text, const std::wstring& separator) {
    // A leading tab or carriage return also gets the apostrophe. It is added before the quoting
    // test, so it ends up inside the quotes: =1,2 with a comma separator becomes "'=1,2".
    if (!text.empty() && std::wstring(L"=+-@\t\r").find(text[0]) != std::wstring::npos) text.insert(0, 1, L'\'');
    if (text.find(separator) == std::wstring::npos && text.find_first_of(L"\"\r\n") == std::wstring::npos)
        return text;
    // Each quote inside is doubled: a"b becomes "a""b".
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        if (c == L'"') quoted += L'"';
        quoted += c;
    }
    return quoted + L"\"";
}

bool WriteWhole(const std::wstring& path, const std::string& bytes, DWORD& error) {
    // The file is opened without sharing and is emptied if it exists.
    base::win::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // A short write and a failing Close both count as failures, not only a failing WriteFile.
    if (!file || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !file.Close()) {
        error = GetLastError();
        // A short write can leave the last error at success, so the disk-full code is reported and
        // the message still names a reason.
        if (error == ERROR_SUCCESS) error = ERROR_DISK_FULL;
        return false;
    }
    return true;
}

} // namespace

// The captions starting with an underscore are replaced by FormCreate with the language's words.
// The list views, the details label and the buttons get their real bounds only from Arrange.
TfrmHistory::TfrmHistory()
    : Form(ui::FormOptions{.border = ui::BorderStyle::SizeableDialog, .clientWidth = kWidth, .clientHeight = kHeight}) {
    SetCaption(L"_History");
    lblHeading = Add<ui::Label>(*this, L"_History:", Bounds{.x = 12, .y = 12, .width = 696, .height = 17});
    lblHeading->SetBold(true);
    lblKind = Add<ui::Label>(*this, L"_&Show:", Bounds{.x = 12, .y = 41, .width = 50, .height = 17});
    cbxKind = Add<ui::ComboBox>(*this, Bounds{.x = 65, .y = 37, .width = 200, .height = 260});
    lblFind = Add<ui::Label>(*this, L"_&Find:", Bounds{.x = 285, .y = 41, .width = 45, .height = 17});
    edtFind = Add<ui::Edit>(*this, Bounds{.x = 333, .y = 37, .width = 230, .height = 22});
    lblCount = Add<ui::Label>(*this, L"0", Bounds{.x = 570, .y = 41, .width = 138, .height = 17},
                              ui::lfRightAlign | ui::lfNoPrefix);
    lvRecords = Add<ui::ListView>(*this, Bounds{}, ui::ListView::Options{.multiSelect = false});
    lvRecords->AddColumn(L"_Time", 125);
    lvRecords->AddColumn(L"_Kind", 130);
    lvRecords->AddColumn(L"_Result", 95);
    lvRecords->AddColumn(L"_What happened", 330);
    lblDetails = Add<ui::Label>(*this, L"", Bounds{}, ui::lfWordWrap | ui::lfNoPrefix);
    lvObjects = Add<ui::ListView>(*this, Bounds{}, ui::ListView::Options{.multiSelect = false});
    lvObjects->AddColumn(L"_Object", 100);
    lvObjects->AddColumn(L"_Name", 150);
    lvObjects->AddColumn(L"_Location", 300);
    lvObjects->AddColumn(L"_Reason", 130);
    btnExport = Add<ui::Button>(*this, L"_&Export...", Bounds{});
    btnClose = Add<ui::Button>(*this, L"_&Close", Bounds{});
    btnClose->SetDefault(true);
    btnClose->SetCancel(true);

    cbxKind->OnChange = [this] { cbxKindChange(); };
    edtFind->OnChange = [this] { edtFindChange(); };
    lvRecords->OnSelectChange = [this](int row, bool selected) { lvRecordsChange(row, selected); };
    lvRecords->OnColumnClick = [this](int column) { lvRecordsColumnClick(column); };
    btnExport->OnClick = [this] { btnExportClick(); };
    btnClose->OnClick = [this] { btnCloseClick(); };
    // btnExportClick asks for the file through this member, so replacing it changes how the file
    // is chosen without touching the export.
    FAskExportFile = [this] { return AskExportFile(); };
    // Newest first: the time column sorted descending, as a first click on it sorts.
    FSort.Click(0);
    // Set before Arrange, which does nothing until this is true; HandleMessage ignores sizing
    // messages until then too.
    built_ = true;
    Arrange();
    CenterOnScreen();
}

void TfrmHistory::FormCreate() {
    // Loaded before any list is filled, because Passes, ShowRecords, ShowDetails and the export
    // all read FWords.
    FWords = history::Words();
    const kvw::HistoryWords& w = FWords;
    SetCaption(w.Text("Caption"));
    lblHeading->SetText(w.Text("Heading"));
    lblKind->SetText(w.Text("ShowKind"));
    lblFind->SetText(w.Text("Find"));
    btnExport->SetText(w.Text("Export"));
    btnClose->SetText(w.Text("Close"));
    const char* columns[] = {"ColumnTime", "ColumnKind", "ColumnOutcome", "ColumnSummary"};
    for (int i = 0; i < 4; ++i)
        lvRecords->SetColumnCaption(i, w.Text(columns[i]));
    const char* objectColumns[] = {"ColumnRole", "ColumnName", "ColumnLocation", "ColumnReason"};
    for (int i = 0; i < 4; ++i)
        lvObjects->SetColumnCaption(i, w.Text(objectColumns[i]));
    cbxKind->Clear();
    cbxKind->AddItem(w.Text("AllKinds"));
    // Each item's index equals its kind's value: 0 is all kinds, then kinds 1 to kLastHistoryKind
    // in order. Passes relies on this when it compares the index with r.kind.
    for (unsigned kind = 1; kind <= kv::kLastHistoryKind; ++kind)
        cbxKind->AddItem(w.Kind(static_cast<kv::HistoryKind>(kind)));
    cbxKind->SetItemIndex(0);
}

void TfrmHistory::FormShow() {
    // Read on every showing, so records written since the last showing appear.
    LoadHistory();
    FocusControl(lvRecords);
}

void TfrmHistory::LoadHistory() {
    kvw::HistoryContents contents = kvw::ReadHistory(ProgramFolder());
    FRecords = std::move(contents.records);
    // The problems are rebuilt on each reading, one per line: unreadable parts, damaged bytes and
    // this run's last failed write. They are shown when no record is chosen.
    FProblems.clear();
    for (const kvw::HistoryFailure& problem : contents.problems)
        FProblems += FWords.Text("Unreadable", {FWords.Failure(problem)}) + L"\r\n";
    if (contents.damagedBytes) FProblems += FWords.Count("Damaged", contents.damagedBytes) + L"\r\n";
    if (!history::LastFailure().empty()) FProblems += FWords.Text("NotWritten", {history::LastFailure()}) + L"\r\n";
    ShowRecords();
}

bool TfrmHistory::Passes(const kv::HistoryRecord& r, int kind, const std::wstring& text,
                         const kvw::HistoryWords& words) {
    // A kind of 0 means all kinds.
    if (kind > 0 && static_cast<int>(r.kind) != kind) return false;
    // Only spaces at the ends are trimmed; an empty or blank search lets every record of the
    // chosen kind pass.
    const std::wstring folded = kv::FoldCase(kv::Trim(text));
    if (folded.empty()) return true;
    // The fields include the texts the list shows and the local time text, so anything shown in
    // the list can be searched.
    for (const std::wstring& field : {words.Kind(r.kind), words.Outcome(r.outcome), words.Summary(r), r.subject,
                                      r.message, r.account, r.origin, TimeText(r.time)})
        if (Contains(field, folded)) return true;
    // Otherwise any object can match: by the pest name in the program's words or as recorded, its
    // location, its reason or its role.
    return std::any_of(r.objects.begin(), r.objects.end(), [&](const kv::HistoryObject& o) {
        return Contains(words.PestName(o.name), folded) || Contains(o.name, folded) ||
               Contains(o.location, folded) || Contains(o.reason, folded) ||
               Contains(words.Role(o.role), folded);
    });
}

void TfrmHistory::ShowRecords() {
    // ItemIndex is -1 with nothing chosen, which is read as 0, all kinds.
    const int kind = std::max(0, cbxKind->ItemIndex());
    const std::wstring text = edtFind->Text();
    // The record shown before stays selected where it is still shown.
    const int selected = lvRecords->SelectedIndex();
    // The selection is kept as a record index rather than a row, because the rows are rebuilt and
    // resorted; -1 matches no index.
    const LPARAM before = selected >= 0 ? lvRecords->ItemData(selected) : -1;
    lvRecords->HoldRedraw();
    lvRecords->Clear();
    for (std::size_t i = 0; i < FRecords.size(); ++i) {
        const kv::HistoryRecord& r = FRecords[i];
        if (!Passes(r, kind, text, FWords)) continue;
        // Each row's data is its index in FRecords. lvRecordsCompare, ShowDetails and
        // btnExportClick all map rows back through it, so FRecords must not change while rows are
        // shown.
        lvRecords->AddRow({TimeText(r.time), FWords.Kind(r.kind), FWords.Outcome(r.outcome), FWords.Summary(r)},
                          static_cast<LPARAM>(i));
    }
    // Rows are added in history order, then sorted by the current column and direction.
    FSort.Sort(*lvRecords, [this](const ui::ListRow& a, const ui::ListRow& b) { return lvRecordsCompare(a, b); });
    // Indices are unique, so at most one row carries the old one and is selected again.
    for (int row = 0; row < lvRecords->Count(); ++row)
        if (lvRecords->ItemData(row) == before) {
            lvRecords->SetSelected(row, true);
            lvRecords->SetFocusedIndex(row);
        }
    // With every record shown, only the total appears; when filtered, both counts appear, for
    // example 5 shown of 12.
    lblCount->SetText(lvRecords->Count() == static_cast<int>(FRecords.size())
                          ? FWords.Count("Records", FRecords.size())
                          : FWords.Text("RecordsShown", {std::to_wstring(lvRecords->Count()),
                                                         std::to_wstring(FRecords.size())}));
    // Export writes only the shown rows, so it is disabled when the filter leaves none.
    btnExport->SetEnabled(lvRecords->Count() > 0);
    // The selection may have gone or moved, so the details are redrawn from it.
    ShowDetails();
}

void TfrmHistory::ShowDetails() {
    lvObjects->Clear();
    const int row = lvRecords->SelectedIndex();
    if (row < 0) {
        // Nothing chosen: what could not be read, or how to choose.
        lblDetails->SetText(FProblems.empty() ? (FRecords.empty() ? FWords.Text("NoRecords") : FWords.Text("ChooseRecord"))
                                              : FProblems);
        return;
    }
    // The row's data gives the record (see ShowRecords).
    const kv::HistoryRecord& r = FRecords[static_cast<std::size_t>(lvRecords->ItemData(row))];
    std::wstring details = FWords.Kind(r.kind) + L", " + FWords.Outcome(r.outcome) + L": " + FWords.Summary(r);
    if (const std::wstring subject = FWords.Subject(r); !subject.empty())
        details += L"\r\n" + FWords.Text("Subject", {subject});
    details += L"\r\n" + FWords.Text("DoneBy", {TimeText(r.time), r.account, r.origin});
    // A nonzero Unlisted count adds one more line with that count.
    if (r.Unlisted()) details += L"\r\n" + FWords.Count("Unlisted", r.Unlisted());
    lblDetails->SetText(details);
    lvObjects->HoldRedraw();
    for (const kv::HistoryObject& o : r.objects)
        lvObjects->AddRow({FWords.Role(o.role), FWords.PestName(o.name), o.location, o.reason}, 0);
}

void TfrmHistory::cbxKindChange() {
    ShowRecords();
}

void TfrmHistory::edtFindChange() {
    ShowRecords();
}

// Called on both selecting and unselecting; ShowDetails reads the current selection itself, so the
// arguments are not needed.
void TfrmHistory::lvRecordsChange(int, bool) {
    ShowDetails();
}

void TfrmHistory::lvRecordsColumnClick(int column) {
    // FSort.Click picks the column and direction; the rows only need resorting, not rebuilding.
    FSort.Click(column);
    FSort.Sort(*lvRecords, [this](const ui::ListRow& a, const ui::ListRow& b) { return lvRecordsCompare(a, b); });
}

// The time by the records' times, the other columns by their texts. Never "equal": equal keys answer +1.
int TfrmHistory::lvRecordsCompare(const ui::ListRow& a, const ui::ListRow& b) {
    const kv::HistoryRecord& ra = FRecords[static_cast<std::size_t>(a.data)];
    const kv::HistoryRecord& rb = FRecords[static_cast<std::size_t>(b.data)];
    // The time column compares stored times, not local texts. Equal times are ordered by their
    // index in FRecords, so the order never depends on the sort's handling of ties.
    if (FSort.Column() == 0)
        return FSort.Directed(ra.time == rb.time ? ui::CompareNeverEqual(a.data, b.data)
                                                 : ui::CompareNeverEqual(ra.time, rb.time));
    const std::size_t column = static_cast<std::size_t>(FSort.Column());
    // The other columns compare their shown texts, case-folded.
    return FSort.Directed(ui::CompareNeverEqual(kv::FoldCase(a.Text(column)), kv::FoldCase(b.Text(column))));
}

std::wstring TfrmHistory::TimeText(std::uint64_t filetime) {
    // The 64-bit value is a FILETIME, split into its low and high halves.
    const FILETIME utc{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
    SYSTEMTIME st{}, here{};
    // Converted from UTC to the local zone; a value that cannot be converted gives an empty text.
    if (!FileTimeToSystemTime(&utc, &st) || !SystemTimeToTzSpecificLocalTime(nullptr, &st, &here)) return L"";
    // The buffers start zeroed, so a part that cannot be formatted stays empty.
    wchar_t date[80] = {}, time[80] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &here, nullptr, date, 80);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &here, nullptr, time, 80);
    return std::wstring(date) + L" " + time;
}

std::string TfrmHistory::ExportCsv(const std::vector<const kv::HistoryRecord*>& records,
                                   const kvw::HistoryWords& words, const std::wstring& separator) {
    std::wstring csv;
    // Writes one line: each field made safe by CsvField, joined by the separator and ended by CR
    // LF.
    auto row = [&](std::initializer_list<std::wstring> fields) {
        bool first = true;
        for (const std::wstring& field : fields) {
            if (!first) csv += separator;
            csv += CsvField(field, separator);
            first = false;
        }
        csv += L"\r\n";
    };
    // The header uses the same words as the columns of the two lists.
    row({words.Text("ColumnTime"), words.Text("ColumnKind"), words.Text("ColumnOutcome"), words.Text("ColumnSummary"),
         words.Text("ColumnRole"), words.Text("ColumnName"), words.Text("ColumnLocation"), words.Text("ColumnReason")});
    for (const kv::HistoryRecord* r : records) {
        const std::wstring time = kvw::HistoryLocalTime(r->time), kind = words.Kind(r->kind), outcome = words.Outcome(r->outcome),
                           summary = words.Summary(*r);
        // A record without objects still gets one line with empty object fields. A record with
        // three objects gets three lines, each repeating the record's four fields.
        if (r->objects.empty()) row({time, kind, outcome, summary, L"", L"", L"", L""});
        for (const kv::HistoryObject& o : r->objects)
            row({time, kind, outcome, summary, words.Role(o.role), words.PestName(o.name), o.location,
                 o.reason});
    }
    // The mark tells spreadsheets the file is UTF-8.
    return "\xEF\xBB\xBF" + Utf8(csv);
}

std::string TfrmHistory::ExportJson(const std::vector<const kv::HistoryRecord*>& records,
                                    const kvw::HistoryWords& words) {
    std::string json = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Records are separated by a comma and a line break; with no records the result is "[", a
        // line break, "]" and a line break.
        json += i ? ",\n" : "\n";
        // Each record's JSON includes its summary in the program's words.
        json += kv::HistoryRecordJson(*records[i], words.Summary(*records[i]));
    }
    return json + "\n]\n";
}

std::optional<TfrmHistory::ExportChoice> TfrmHistory::AskExportFile() {
    const std::wstring csv = FWords.Text("ExportCsv"), json = FWords.Text("ExportJson");
    // The filter is pairs of NUL-ended texts followed by one extra NUL. Each NUL is appended as a
    // single character, because a string literal would end at it.
    std::wstring filter = csv + L'\0' + L"*.csv" + L'\0' + json + L'\0' + L"*.json" + L'\0' + L'\0';
    // The dialog writes the chosen path into this buffer, which starts with the suggested name
    // history.csv.
    std::wstring file(32768, L'\0');
    const std::wstring name = L"history.csv";
    std::copy(name.begin(), name.end(), file.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = Handle();
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = L"csv";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN | OFN_HIDEREADONLY | OFN_EXPLORER;
    // Cancelling the dialog and a dialog failure both give no choice.
    if (!GetSaveFileNameW(&ofn)) return std::nullopt;
    ExportChoice choice;
    // c_str stops at the first NUL, which cuts the buffer down to the path.
    choice.path = file.c_str();
    const std::wstring lower = kv::FoldCase(choice.path);
    // JSON when its filter was chosen, or when the name ends in .json under any filter: out.json
    // under the CSV filter is written as JSON.
    choice.json = ofn.nFilterIndex == 2 || (lower.size() > 5 && lower.substr(lower.size() - 5) == L".json");
    // The JSON filter chosen with a name without an extension: the dialog added the CSV one.
    if (ofn.nFilterIndex == 2 && lower.size() > 4 && lower.substr(lower.size() - 4) == L".csv")
        choice.path = choice.path.substr(0, choice.path.size() - 4) + L".json";
    return choice;
}

void TfrmHistory::btnExportClick() {
    const std::optional<ExportChoice> choice = FAskExportFile();
    if (!choice) return;
    std::vector<const kv::HistoryRecord*> shown;
    // Rows are taken in their shown order, so the file follows the list's filter and sort.
    for (int row = 0; row < lvRecords->Count(); ++row)
        shown.push_back(&FRecords[static_cast<std::size_t>(lvRecords->ItemData(row))]);
    wchar_t separator[8] = L",";
    // LOCALE_SLIST is the user's list separator; the buffer starts as a comma before the call.
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, separator, 8);
    const std::string bytes = choice->json ? ExportJson(shown, FWords) : ExportCsv(shown, FWords, separator);
    DWORD error = ERROR_SUCCESS;
    // Only a failure is reported, naming the path and the system's text for the error.
    if (!WriteWhole(choice->path, bytes, error))
        ui::ShowMessageBox(Handle(), FWords.Text("ExportFailed", {choice->path, base::win::ErrorText(error)}), Caption(),
                           MB_ICONERROR | MB_OK);
}

void TfrmHistory::btnCloseClick() {
    // Ends the modal loop with OK, or hides the window when it is shown modelessly.
    if (IsModal())
        SetModalResult(ui::mrOk);
    else
        Hide();
}

void TfrmHistory::Arrange() {
    if (!built_) return;
    const SIZE client = ClientSize();
    // A client area smaller than the design is laid out as the design; only size beyond it is
    // shared out.
    const int width = std::max<int>(client.cx, kWidth), extra = std::max<int>(0, client.cy - kHeight);
    const int listWidth = width - 24;
    lblHeading->SetBounds(Bounds{.x = 12, .y = 12, .width = listWidth, .height = 17});
    lblCount->SetBounds(Bounds{.x = width - 150, .y = 41, .width = 138, .height = 17});
    // The extra height goes three fifths to the records and the rest, remainder included, to the
    // objects: 100 extra pixels gives heights of 260 and 150.
    const int recordsHeight = kRecordsHeight + extra * 3 / 5, objectsHeight = kObjectsHeight + extra - extra * 3 / 5;
    lvRecords->SetBounds(Bounds{.x = 12, .y = kRecordsTop, .width = listWidth, .height = recordsHeight});
    // The details label sits 8 pixels below the records and is 56 high, leaving 4 pixels before
    // the objects.
    const int detailsTop = kRecordsTop + recordsHeight + 8;
    lblDetails->SetBounds(Bounds{.x = 12, .y = detailsTop, .width = listWidth, .height = 56});
    const int objectsTop = detailsTop + 60;
    lvObjects->SetBounds(Bounds{.x = 12, .y = objectsTop, .width = listWidth, .height = objectsHeight});
    const int buttons = objectsTop + objectsHeight + 10;
    btnExport->SetBounds(Bounds{.x = 12, .y = buttons, .width = 110, .height = 27});
    btnClose->SetBounds(Bounds{.x = width - 102, .y = buttons, .width = 90, .height = 27});
    // After the moves, the whole client area is invalidated and erased.
    InvalidateRect(Handle(), nullptr, TRUE);
}

bool TfrmHistory::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (!built_) return false;
    switch (msg) {
    case WM_SIZE:
        // A minimised window is not laid out; returning false also lets the default handling run.
        if (wParam != SIZE_MINIMIZED) Arrange();
        return false;
    case WM_GETMINMAXINFO: {
        // Never smaller than its design.
        const SIZE client = ClientSize(), window = WindowSize();
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // Subtracting the scaled client size from the window size leaves the frame, and the scaled
        // design size is added to it to give the smallest window.
        info->ptMinTrackSize.x = window.cx - Scale(client.cx) + Scale(kWidth);
        info->ptMinTrackSize.y = window.cy - Scale(client.cy) + Scale(kHeight);
        // Returning true with 0 marks the message as handled.
        result = 0;
        return true;
    }
    default:
        return false;
    }
}
