// The allow list window over the scripted engine.
#include "tests/support/main_window_fixture.h"

#include "app/texts.h"
#include "lists/uAllow.h"
#include "ui/application.h"

#include <string>
#include <vector>

namespace {

// Shows the main window before each test and empties the record of message boxes, so each test
// sees only the boxes it raises.
class AllowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        StartShown();
        boxes.clear();
    }
    TfrmAllow& Allow() { return *frmAllow(); }
    // Hiding and showing again makes the window read the engine's allow list afresh, which the
    // refused-removal test relies on.
    void Open() {
        Allow().Hide();
        Allow().Show();
    }
    std::vector<std::wstring> Names() {
        std::vector<std::wstring> names;
        for (int row = 0; row < Allow().lvObjects->Count(); ++row)
            names.push_back(Allow().lvObjects->ItemText(row, 0));
        return names;
    }
    // Pest ids 1 to 5 with names N1 to N5 and categories C1 to C5, so removals are recorded as
    // RemoveItem(id|name|category).
    void FiveEntries() {
        engine.allowEntries.clear();
        for (int i = 1; i <= 5; ++i)
            engine.allowEntries.push_back(
                {std::to_wstring(i), L"N" + std::to_wstring(i), L"C" + std::to_wstring(i)});
    }
};

} // namespace

TEST_F(AllowTest, OneRowPerPestInTheEnginesOrder) {
    Open();
    EXPECT_EQ(Allow().lblItems->Text(), L"0");
    EXPECT_FALSE(Allow().btnDelist->Enabled());

    // One row is kept per whole-number pest id, and the first entry wins: the later id 2 entries
    // drop, abc and x1 both count as 0 so only Odd stays, and " 3 " counts as 3. Each row's item
    // data holds that number.
    engine.allowEntries = {{L"2", L"beta", L"Spyware"}, {L"1", L"Alpha", L"Adware"},
                           {L"2", L"beta again", L"X"}, {L"abc", L"Odd", L"Cat1"},
                           {L"x1", L"Odd2", L"Cat2"},   {L" 3 ", L"Gamma", L"Trojan"},
                           {L"2", L"beta", L"Spyware"}};
    Open();
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"beta", L"Alpha", L"Odd", L"Gamma"}));
    EXPECT_EQ(Allow().lvObjects->ItemText(1, 1), L"Adware");
    std::vector<LPARAM> ids;
    for (int row = 0; row < Allow().lvObjects->Count(); ++row)
        ids.push_back(Allow().lvObjects->ItemData(row));
    EXPECT_EQ(ids, (std::vector<LPARAM>{2, 1, 0, 3}));
    EXPECT_EQ(Allow().lblItems->Text(), L"4");
    EXPECT_FALSE(Allow().btnDelist->Enabled());
    Allow().lvObjects->SetSelected(0, true);
    EXPECT_TRUE(Allow().btnDelist->Enabled());
    EXPECT_TRUE(boxes.empty());
}

// Spaces around the number and a leading sign are allowed; anything else in the text, or a value
// outside the int range, gives 0.
TEST_F(AllowTest, PestIdsThatAreNotWholeNumbersCountAsZero) {
    const std::pair<const wchar_t*, int> cases[] = {
        {L"12", 12},        {L" 7 ", 7},
        {L"-3", -3},        {L"+4", 4},
        {L"", 0},           {L"abc", 0},
        {L"1.5", 0},        {L"12a", 0},
        {L"-", 0},          {L"2147483647", 2147483647},
        {L"2147483648", 0}, {L"99999999999999999999", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(TfrmAllow::PestIdValue(text), value) << std::string(text, text + wcslen(text));
}

TEST_F(AllowTest, DelistTakesTheSelectedPestsOffBottomFirst) {
    FiveEntries();
    Open();
    Allow().lvObjects->SetSelected(1, true);
    Allow().lvObjects->SetSelected(3, true);

    // No: nothing happens.
    answers = {IDNO};
    Allow().btnDelist->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, ReadResString("AreYouSure"));
    EXPECT_EQ(boxes[0].caption, Main().AppName());
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_ICONWARNING | MB_YESNO));
    EXPECT_FALSE(engine.Called(L"RemoveItem(4|N4|C4)"));
    EXPECT_EQ(Allow().lvObjects->Count(), 5);

    answers = {IDYES};
    engine.calls.clear();
    Allow().btnDelist->Click();
    // Selected rows 1 and 3 go in reverse order, id 4 before id 2, and the count label and the
    // button follow the shorter list.
    EXPECT_EQ(engine.calls, (std::vector<std::wstring>{L"RemoveItem(4|N4|C4)", L"RemoveItem(2|N2|C2)"}));
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"N1", L"N3", L"N5"}));
    EXPECT_EQ(Allow().lblItems->Text(), L"3");
    EXPECT_FALSE(Allow().btnDelist->Enabled());

    // Closing recounts the main window's allow list.
    Allow().Hide();
    Main().UpdateAllowCount();
    EXPECT_EQ(Main().txtAllowObjects->Text(), L"3");
}

TEST_F(AllowTest, ARefusedRemovalStillTakesTheRowAwayUntilTheNextOpening) {
    FiveEntries();
    // The engine refuses the removal, yet the row still leaves the list; only reopening reloads
    // all five.
    engine.removeItemAnswer = false;
    Open();
    Allow().lvObjects->SetSelected(0, true);
    answers = {IDYES};
    Allow().btnDelist->Click();
    EXPECT_EQ(engine.CountOf(L"RemoveItem(1|N1|C1)"), 1);
    EXPECT_EQ(Allow().lblItems->Text(), L"4");
    Open();
    EXPECT_EQ(Allow().lblItems->Text(), L"5");
}

TEST_F(AllowTest, MissingFilesStopDelisting) {
    FiveEntries();
    Open();
    Allow().lvObjects->SetSelected(0, true);
    // Removing one of the data files from the folder makes the click stop at a system-modal error
    // box before any RemoveItem call.
    DeleteFileW((folder.Path() + L"langv5.dat").c_str());
    answers = {IDYES};
    Allow().btnDelist->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_SYSTEMMODAL | MB_ICONERROR));
    EXPECT_EQ(engine.CountOf(L"RemoveItem(1|N1|C1)"), 0);
    EXPECT_EQ(Allow().lvObjects->Count(), 5);
}

TEST_F(AllowTest, SortingByNameIgnoresCaseByCategoryDoesNot) {
    engine.allowEntries = {{L"1", L"beta", L"b"}, {L"2", L"Alpha", L"B"}, {L"3", L"gamma", L"a"}};
    Open();
    // Descending by name ignores case: gamma, beta, Alpha. Column 1 compares character codes, so b
    // (98) > a (97) > B (66), which puts beta, gamma, Alpha in that order.
    Allow().lvObjects->ClickColumn(0); // first click: descending
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"gamma", L"beta", L"Alpha"}));
    Allow().lvObjects->ClickColumn(0);
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
    Allow().lvObjects->ClickColumn(1); // descending again, by character codes
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"beta", L"gamma", L"Alpha"}));
}
