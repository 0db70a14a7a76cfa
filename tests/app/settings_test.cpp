/*
 * Tests the boolean options read from the registry, the information texts kept in cfg.ini, the
 * date and time texts, and the trace log. RegistryOptions writes values of several registry types
 * into a temporary key and checks which of them count as a boolean. The CfgIni fixture points the
 * program folder at a temporary folder and gives it a res.ini with the words for "never" and for
 * the counts, so the information texts can be compared exactly. The trace tests format lines for a
 * fixed time and check that the log writes only when its file existed when Start ran.
 */
#include "app/program.h"

#include "base/win/unique.h"
#include "app/settings.h"
#include "app/trace.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST(RegistryOptions, TypeRules) {
    TempRegistryKey key;
    HKEY root = key.Root();
    // Missing key: the default, either way.
    EXPECT_TRUE(ReadRegBool(root, key.Path(), L"CookieScan", true));
    EXPECT_FALSE(ReadRegBool(root, key.Path(), L"LaunchScan", false));

    {
        base::win::UniqueKey handle;
        ASSERT_EQ(RegCreateKeyExW(root, key.Path().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, handle.Put(),
                                  nullptr),
                  ERROR_SUCCESS);
        // sizeof counts the terminating wide zero, as REG_SZ data should include it.
        const wchar_t one[] = L"1";
        RegSetValueExW(handle.Get(), L"LaunchScan", 0, REG_SZ, reinterpret_cast<const BYTE*>(one),
                       sizeof one);
        DWORD seven = 7;
        RegSetValueExW(handle.Get(), L"UpdateCheck", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven),
                       sizeof seven);
        // A REG_QWORD of 1 still reads as the default false, so only a REG_DWORD is taken as a
        // number.
        unsigned long long wide = 1;
        RegSetValueExW(handle.Get(), L"Qword", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide),
                       sizeof wide);
    }

    EXPECT_FALSE(ReadRegBool(root, key.Path(), L"LaunchScan", false))
        << "a string \"1\" reads as the default";
    EXPECT_TRUE(ReadRegBool(root, key.Path(), L"UpdateCheck", false)) << "any non-zero integer is on";
    EXPECT_FALSE(ReadRegBool(root, key.Path(), L"Qword", false));
    EXPECT_TRUE(ReadRegBool(root, key.Path(), L"Missing", true));

    // Writing false stores zero, which then reads as false even though the default is true.
    WriteRegBool(root, key.Path(), L"UpdateCheck", false);
    EXPECT_FALSE(ReadRegBool(root, key.Path(), L"UpdateCheck", true));
    WriteRegBool(root, key.Path() + L"\\Created", L"CookieScan", true); // creates the key
    DWORD type = 0, value = 0, size = sizeof value;
    // RRF_RT_ANY accepts any type, so the test can check the stored type itself.
    ASSERT_EQ(RegGetValueW(root, (key.Path() + L"\\Created").c_str(), L"CookieScan", RRF_RT_ANY, &type,
                           &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 1u);
}

class CfgIni : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(folder.Path());
        // These words are the ones the expected texts below are built from.
        WriteBytes(folder.Path() + L"res.ini",
                   "[Strings]\r\nnever=never\r\nItems=items\r\nObjects=objects\r\nItem=item\r\nObject=object\r\n");
    }
    // Writes LastUpdated Time directly through the profile API, not through the program's own
    // writer.
    void SetLastUpdated(const std::wstring& text) {
        WritePrivateProfileStringW(L"LastUpdated", L"Time", text.c_str(), CfgIniPath().c_str());
    }
    TempFolder folder;
};

TEST_F(CfgIni, NoFileShowsNeverAndZeros) {
    InformationTexts texts = ReadInformation();
    EXPECT_EQ(texts.lastScanned, L"never");
    EXPECT_EQ(texts.lastFound, L"0 items, 0 objects");
    EXPECT_EQ(texts.lastUpdated, L"never");
    EXPECT_TRUE(IsNeverUpdated());
    EXPECT_FALSE(Exists(CfgIniPath())) << "reading creates nothing";
}

TEST_F(CfgIni, LastScanRoundTrip) {
    // Records 2 items and 5 objects under [LastScan], together with the current time.
    WriteLastScan(2, 5);
    InformationTexts texts = ReadInformation();
    EXPECT_EQ(texts.lastFound, L"2 items, 5 objects");
    wchar_t today[64];
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, today, 64);
    // rfind at position 0 is a starts-with test: the text begins with today's short date.
    EXPECT_EQ(texts.lastScanned.rfind(today, 0), 0u) << "the time of the scan, in the regional format";
    const std::string cfg = ReadBytes(CfgIniPath());
    EXPECT_NE(cfg.find("[LastScan]"), std::string::npos);
    EXPECT_NE(cfg.find("Items=2"), std::string::npos);
    EXPECT_NE(cfg.find("Objects=5"), std::string::npos);
    WriteLastScan(0, 0);
    // Zero counts take the plural words.
    EXPECT_EQ(ReadInformation().lastFound, L"0 items, 0 objects");
}

TEST_F(CfgIni, NeverUpdatedRules) {
    struct Case {
        const wchar_t* time;
        bool never;
    } cases[] = {{L"0", true}, {L"12", true}, {L"", true}, {L"123", false}, {L"12/12/2026 10:00", false}};
    for (const Case& c : cases) {
        SetLastUpdated(c.time);
        EXPECT_EQ(IsNeverUpdated(), c.never) << c.time;
    }
    SetLastUpdated(L"12");
    EXPECT_EQ(ReadInformation().lastUpdated, L"12") << "shown as stored, though it counts as never";
}

TEST(TraceLine, Format) {
    SYSTEMTIME t{};
    t.wYear = 2026, t.wMonth = 3, t.wDay = 4, t.wHour = 13, t.wMinute = 5, t.wSecond = 9;
    char date[64], time[64];
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, sizeof date);
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, time, sizeof time);
    // The stamp is built with the same locale calls, so the expected text follows the regional
    // setting of the machine running the test.
    const std::string stamp = std::string(date) + " " + time;
    // Only the last four decimal digits of the number appear: 12345678 gives 5678.
    EXPECT_EQ(FormatTraceLine(t, 12345678, "<<< Starting..."), stamp + "/5678: <<< Starting...\r\n");
    EXPECT_EQ(FormatTraceLine(t, 123, ""), stamp + "/123: \r\n");
    EXPECT_EQ(FormatTraceLine(t, 45670009, "x"), stamp + "/0009: x\r\n") << "leading zeros are kept";
    // The largest 32-bit value, 4294967295, gives 7295.
    EXPECT_EQ(FormatTraceLine(t, 4294967295u, "x"), stamp + "/7295: x\r\n");
    t.wHour = t.wMinute = t.wSecond = 0;
    // At 00:00:00 the time and the blank before it are left out.
    EXPECT_EQ(FormatTraceLine(t, 1000, "m"), std::string(date) + "/1000: m\r\n") << "midnight: no time";
    t.wMilliseconds = 500; // only hours, minutes and seconds count
    EXPECT_EQ(FormatTraceLine(t, 1000, "m"), std::string(date) + "/1000: m\r\n");
}

// The last scan and the trace log keep the seconds and leave the time out at midnight; the last update
// keeps the short time, without seconds, even at midnight.
TEST(DateTimeText, TheTimeOfDayOfEachRecord) {
    SYSTEMTIME t{};
    t.wYear = 2026, t.wMonth = 3, t.wDay = 4, t.wHour = 13, t.wMinute = 5, t.wSecond = 9;
    wchar_t date[64];
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 64);
    const std::wstring datePart = std::wstring(date) + L" ";
    // Each call overwrites the shared t before formatting it.
    const auto at = [&t](WORD hour, WORD minute, WORD second, TimeOfDay time) {
        t.wHour = hour, t.wMinute = minute, t.wSecond = second;
        return FormatDateTime(t, time);
    };
    const std::wstring shortTime = at(13, 5, 9, TimeOfDay::Short);
    ASSERT_EQ(shortTime.rfind(datePart, 0), 0u) << "the short date, then a blank";
    EXPECT_GT(shortTime.size(), datePart.size());
    EXPECT_EQ(at(13, 5, 59, TimeOfDay::Short), shortTime) << "no seconds";
    EXPECT_NE(at(13, 6, 0, TimeOfDay::Short), shortTime);
    EXPECT_NE(at(13, 5, 10, TimeOfDay::LongUnlessMidnight), at(13, 5, 9, TimeOfDay::LongUnlessMidnight))
        << "seconds";
    // At midnight, LongUnlessMidnight gives the date alone.
    EXPECT_EQ(at(0, 0, 0, TimeOfDay::LongUnlessMidnight), std::wstring(date));
    EXPECT_GT(at(0, 0, 0, TimeOfDay::Short).size(), datePart.size()) << "the update's time even at midnight";
}

TEST(TraceLog, WritesOnlyWhenTheFileExistedAtStart) {
    TempFolder folder;
    const std::wstring path = folder.Path() + L"trace.log";
    TraceLog off;
    off.Start(folder.Path());
    // Started with no trace.log present, the log stays off and writes nothing.
    off.Write("lost");
    EXPECT_FALSE(Exists(path));
    WriteBytes(path, ""); // created afterwards: tracing stays off
    off.Write("lost");
    EXPECT_EQ(ReadBytes(path), "");

    TraceLog on;
    on.Start(folder.Path());
    on.Write("");
    on.Write("");
    // Started after trace.log exists, each Write appends one line ending in CRLF, even for an
    // empty message.
    on.Write("<<< Starting...");
    std::string log = ReadBytes(path);
    size_t lines = 0;
    // Counts the CRLF pairs, stepping p past both characters each time.
    for (size_t p = log.find("\r\n"); p != std::string::npos; p = log.find("\r\n", p + 2))
        ++lines;
    EXPECT_EQ(lines, 3u);
    // 19 is the length of ": <<< Starting..." plus its CRLF.
    EXPECT_EQ(log.substr(log.size() - 19), ": <<< Starting...\r\n");
    // The two characters before the first CRLF are ": ", so an empty message still gets its
    // separator.
    EXPECT_EQ(log.substr(log.find("\r\n") - 2, 4), ": \r\n");

    DeleteFileW(path.c_str()); // deleted while running: the next line creates it anew
    on.Write("again");
    log = ReadBytes(path);
    // The only CRLF is the last one, so the recreated file holds just the new line.
    EXPECT_EQ(log.find("\r\n"), log.size() - 2);
    EXPECT_NE(log.find(": again"), std::string::npos);
}

TEST(TraceLog, CharactersOutsideTheCodePageAreSubstituted) {
    TempFolder folder;
    WriteBytes(folder.Path() + L"trace.log", "");
    TraceLog log;
    log.Start(folder.Path());
    // The expected text assumes the active code page has neither character, so each is written as
    // a question mark.
    log.Write("Error update: " + ToAnsi(L"\u4E2D\u6587 file"));
    const std::string text = ReadBytes(folder.Path() + L"trace.log");
    EXPECT_NE(text.find(": Error update: ?? file\r\n"), std::string::npos) << text;
}

TEST_F(CfgIni, MalformedFileGivesDefaults) {
    std::string junk;
    // Builds deterministic non-text bytes, the same on every run.
    for (int i = 0; i < 65536; ++i)
        junk += static_cast<char>(i * 7919 % 251);
    // The three bad files are binary junk, keys with no section, and a LastScan Time one megabyte
    // long.
    const std::string files[] = {junk, "Time=12/12/2026\r\nItems=4\r\n",
                                 "[LastScan]\r\nTime=" + std::string(1 << 20, '9') + "\r\n"};
    for (const std::string& content : files) {
        WriteBytes(CfgIniPath(), content);
        InformationTexts texts;
        EXPECT_NO_THROW(texts = ReadInformation());
        // None of them holds a LastUpdated section, so each reads as never.
        EXPECT_EQ(texts.lastUpdated, L"never");
        EXPECT_TRUE(IsNeverUpdated());
    }
    // A value past the profile functions' limit is cut, not overflowed.
    EXPECT_EQ(ReadInformation().lastScanned, std::wstring(2047, L'9'));
    WriteLastScan(1, 1); // and the file can still be written, one of each said in the singular
    EXPECT_EQ(ReadInformation().lastFound, L"1 item, 1 object");
    // Each count picks its own form: one item, three objects.
    WriteLastScan(1, 3);
    EXPECT_EQ(ReadInformation().lastFound, L"1 item, 3 objects");
}
