// The History window over a history written with the one writer: filters by kind and by text, the details
// of a record, and the export of the records shown to CSV and JSON.
#include "tests/support/main_window_fixture.h"

#include "history/uHistory.h"
#include "kvctl/shared/history_store.h"
#include "kvctl/shared/history_words.h"
#include "ui/application.h"

using testing_support::ReadBytes;

namespace {

// Each test starts with three records in the history folder: a quick scan, a removal and a
// definition update, written in that order with rising times.
class HistoryWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Start();
        Add(kv::HistoryKind::Quick, 100, [](kv::HistoryRecord& r) {
            r.Add(kv::HistoryRole::Found, 1, L"Alpha", L"File \"C:\\kv\\a1.exe\"");
            r.Add(kv::HistoryRole::NotExamined, 0, L"", L"Cookie \"store\"", L"in use");
            r.outcome = kv::HistoryOutcome::Incomplete;
        });
        Add(kv::HistoryKind::Removal, 200, [](kv::HistoryRecord& r) {
            r.Add(kv::HistoryRole::Removed, 1, L"Alpha", L"File \"C:\\kv\\a1.exe\"");
            r.Add(kv::HistoryRole::NotRemoved, 2, L"=Beta, \"the\" pest", L"RegKey \"HKCU\\B\"", L"access denied");
            r.outcome = kv::HistoryOutcome::Incomplete;
        });
        Add(kv::HistoryKind::Update, 300, [](kv::HistoryRecord& r) { r.subject = L"2026010101 2026020101"; });
    }
    void Add(kv::HistoryKind kind, std::uint64_t minutes, const std::function<void(kv::HistoryRecord&)>& fill) {
        kv::HistoryRecord r = kvw::NewHistoryRecord(kind, L"Scoutra");
        // Each minute adds 600000000 to the base, so the records at 100, 200 and 300 minutes are
        // spaced apart and the update ends up newest.
        r.time = 133000000000000000ull + minutes * 600000000ull;
        fill(r);
        kvw::HistoryFailure error;
        // The failure is turned into words and then UTF-8 so that the message says why the write
        // failed; ASSERT only leaves Add, and gtest still fails the test.
        ASSERT_TRUE(kvw::AppendHistory(folder.Path(), r, error)) << base::win::ToUtf8(kvw::HistoryWords().Failure(error));
    }
    // Column 1 holds the kind's name, so this gives the shown rows' kinds in display order.
    std::vector<std::wstring> Kinds(TfrmHistory& h) {
        std::vector<std::wstring> kinds;
        for (int row = 0; row < h.lvRecords->Count(); ++row)
            kinds.push_back(h.lvRecords->ItemText(row, 1));
        return kinds;
    }
};

TEST_F(HistoryWindowTest, FiltersShowsDetailsAndExports) {
    TfrmHistory& h = *frmHistory();
    h.Show();
    ui::Application::Instance().ProcessMessages();
    // Newest first.
    EXPECT_EQ(Kinds(h), (std::vector<std::wstring>{L"Definition update", L"Removal", L"Quick scan"}));
    // Row 1 is the removal record: one Removed object and one NotRemoved object give this summary.
    EXPECT_EQ(h.lvRecords->ItemText(1, 3), L"1 object removed, 1 object not removed");
    // The update's subject holds the old version first and the new one second.
    EXPECT_EQ(h.lvRecords->ItemText(0, 3), L"Definitions of version 2026020101 in place of 2026010101");
    EXPECT_EQ(h.lblCount->Text(), L"3 records");

    // The kind's enum value doubles as the combo index; Choose(0) below brings back every kind.
    h.cbxKind->Choose(static_cast<int>(kv::HistoryKind::Removal));
    EXPECT_EQ(Kinds(h), std::vector<std::wstring>{L"Removal"});
    EXPECT_EQ(h.lblCount->Text(), L"1 of 3 records");
    h.cbxKind->Choose(0);
    // Any text of a record: an object's reason, any case.
    h.edtFind->SetText(L"IN USE");
    EXPECT_EQ(Kinds(h), std::vector<std::wstring>{L"Quick scan"});
    h.edtFind->SetText(L"");
    // Selecting the removal row fills lvObjects with its two objects, in the order they were
    // added.
    h.lvRecords->SetSelected(1, true);
    ASSERT_EQ(h.lvObjects->Count(), 2);
    EXPECT_EQ(h.lvObjects->ItemText(1, 0), L"Not removed");
    EXPECT_EQ(h.lvObjects->ItemText(1, 3), L"access denied");

    const std::wstring csv = folder.Path() + L"export.csv", json = folder.Path() + L"export.json";
    // This stands in for the file dialog. The flag is false here for CSV and true for JSON below.
    h.FAskExportFile = [&] { return TfrmHistory::ExportChoice{csv, false}; };
    h.btnExport->Click();
    const std::string csvBytes = ReadBytes(csv);
    // rfind at 0 checks the prefix: a UTF-8 byte order mark followed by the header's first column.
    EXPECT_EQ(csvBytes.rfind("\xEF\xBB\xBFTime", 0), 0u);
    // A name a spreadsheet would compute stays text; quotes and separators stay in their field.
    EXPECT_NE(csvBytes.find("\"'=Beta, \"\"the\"\" pest\""), std::string::npos) << csvBytes;
    // Only the update record matches "update", so the JSON export holds it alone.
    h.edtFind->SetText(L"update");
    h.FAskExportFile = [&] { return TfrmHistory::ExportChoice{json, true}; };
    h.btnExport->Click();
    const std::string jsonBytes = ReadBytes(json);
    EXPECT_EQ(jsonBytes.rfind("[\n{\"time\":", 0), 0u) << jsonBytes;
    EXPECT_NE(jsonBytes.find("\"kind\":\"update\""), std::string::npos);
    EXPECT_EQ(jsonBytes.find("\"kind\":\"removal\""), std::string::npos) << "only the records shown";
    // A place that cannot be written is said, with the system's words.
    h.FAskExportFile = [&] { return TfrmHistory::ExportChoice{folder.Path() + L"missing\\x.json", true}; };
    // The queued answer closes the error box, and boxes records what that box said.
    answers = {IDOK};
    h.btnExport->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(L"missing\\x.json"), std::wstring::npos);
    h.Hide();
}

} // namespace
