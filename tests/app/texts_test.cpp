#include "app/program.h"
#include "app/texts.h"
#include "base/win/text.h"
#include "base/win/unique.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using testing_support::TempFolder;
using testing_support::WriteBytes;

TEST(DecodeUtf8, Sequences) {
    struct Case {
        const char* bytes;
        std::wstring expected;
    } cases[] = {
        {"plain", L"plain"},
        {"caf\xC3\xA9", L"caf\u00E9"},           // two bytes
        {"\xE2\x82\xAC 5", L"\u20AC 5"},         // three bytes
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},   // four bytes: a surrogate pair
        {"\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},   // U+10FFFF
        {"a\xC3", L"a\xFFFD"},                   // cut off at the end
        {"\xE2\x82", L"\xFFFD\xFFFD"},           // cut off: each byte replaced
        {"\x80x", L"\xFFFDx"},                   // stray continuation byte
        {"\xC3(x", L"\xFFFD(x"},                 // lead byte without continuation
        {"\xFF\xFE", L"\xFFFD\xFFFD"},           // never valid
        {"\xF8\x88\x80\x80\x80", L"\xFFFD"},     // five bytes: beyond UTF-16
        {"\xFC\x84\x80\x80\x80\x80", L"\xFFFD"}, // six bytes
        {"\xED\xA0\x80", L"\xFFFD"},             // an encoded surrogate
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeUtf8(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(DecodeUtf8(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(DecodeUtf8, ArbitraryBytesNeverCrash) {
    std::string junk;
    unsigned seed = 12345;
    for (int i = 0; i < 200000; ++i)
        junk += static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    std::wstring text = DecodeUtf8(junk);
    EXPECT_LE(text.size(), junk.size());
    EXPECT_FALSE(text.empty());
}

class ResIni : public ::testing::Test {
protected:
    void SetUp() override { SetProgramFolder(folder.Path()); }
    void Write(const std::string& content) { WriteBytes(folder.Path() + L"res.ini", content); }
    TempFolder folder;
};

TEST_F(ResIni, ProfileRulesAndDecoding) {
    Write("[Strings]\r\n"
          "Two=First<#13>Second\r\n"
          "Accent=caf\xC3\xA9\r\n"
          "Empty=\r\n"
          "Quoted=\"  padded  \"\r\n"
          "Single='x'\r\n"
          "Blanks=   inner text   \r\n"
          "Emoji=\xF0\x9F\x98\x80!\r\n"
          "Upper=\xC3\x81\xC3\x8F\xC3\x90\r\n" // bytes 0x81, 0x8F, 0x90 must survive the code page round trip
          "[Urls]\r\nMainHelp=http://example.test/help\r\n");
    EXPECT_EQ(ReadResString("Two"), L"First\rSecond");
    EXPECT_EQ(ReadResString("accent"), L"caf\u00E9"); // keys match without regard to case
    EXPECT_EQ(ReadResString("Empty"), L"");
    EXPECT_EQ(ReadResString("Absent"), L"");
    EXPECT_EQ(ReadResString("Quoted"), L"  padded  ");
    EXPECT_EQ(ReadResString("Single"), L"x");
    EXPECT_EQ(ReadResString("Blanks"), L"inner text");
    EXPECT_EQ(ReadResString("Emoji"), L"\xD83D\xDE00!");
    EXPECT_EQ(ReadResString("Upper"), L"\u00C1\u00CF\u00D0");
    EXPECT_EQ(ReadResStringRaw("Two"), "First<#13>Second");
    EXPECT_EQ(ReadResString("MainHelp"), L""); // another section

    ResFile res;
    EXPECT_EQ(res.Text("Two"), L"First<#13>Second"); // window texts keep the token
    EXPECT_EQ(res.Text("Absent", "AppName"), L"AppName");
    EXPECT_EQ(res.Value("Urls", "mainhelp"), "http://example.test/help");
}

// Read once and kept while the file stays as it was: the first of a key written twice counts, as the profile
// functions take it; a file rewritten with the same size but another time is read again.
TEST_F(ResIni, TheFirstOfAKeyCountsAndARewrittenFileIsReadAgain) {
    Write("[Strings]\r\nKey=one\r\nkey=two\r\n[Other]\r\nKey=three\r\n[strings]\r\nKey=four\r\n");
    EXPECT_EQ(ResFile().Value("Strings", "KEY"), "one");
    EXPECT_EQ(ResFile().Value("other", "key"), "three");
    wchar_t profile[16] = {};
    GetPrivateProfileStringW(L"Strings", L"KEY", L"", profile, 16, (folder.Path() + L"res.ini").c_str());
    EXPECT_STREQ(profile, L"one");
    Write("[Strings]\r\nKey=ONE\r\nkey=two\r\n[Other]\r\nKey=three\r\n[strings]\r\nKey=four\r\n");
    FILETIME later{};
    {
        base::win::UniqueFile file(CreateFileW((folder.Path() + L"res.ini").c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        FILETIME written{};
        ASSERT_TRUE(GetFileTime(file.Get(), nullptr, nullptr, &written));
        ULARGE_INTEGER t{.LowPart = written.dwLowDateTime, .HighPart = written.dwHighDateTime};
        t.QuadPart += 20'000'000; // two seconds on
        later = FILETIME{t.LowPart, t.HighPart};
        ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &later));
    }
    EXPECT_EQ(ResFile().Value("Strings", "Key"), "ONE");
}

// The language files the program ships read the same, key for key, as the profile functions read them.
TEST(ShippedResIni, ReadAsTheProfileFunctionsReadThem) {
    for (const wchar_t* name : {L"res.ini", L"res.de.ini"}) {
        const std::wstring path = testing_support::SourceFolder() + L"res\\" + name;
        std::wstring sections(1 << 16, L'\0');
        sections.resize(GetPrivateProfileSectionNamesW(sections.data(), 1 << 16, path.c_str()));
        const ResFile file(path);
        std::size_t keys = 0;
        for (std::size_t at = 0; at < sections.size() && sections[at];) {
            const std::wstring section = sections.c_str() + at;
            at += section.size() + 1;
            std::wstring names(1 << 20, L'\0');
            names.resize(
                GetPrivateProfileStringW(section.c_str(), nullptr, L"", names.data(), 1 << 20, path.c_str()));
            for (std::size_t k = 0; k < names.size() && names[k];) {
                const std::wstring key = names.c_str() + k;
                k += key.size() + 1;
                std::wstring value(2048, L'\0');
                value.resize(GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", value.data(), 2048,
                                                      path.c_str()));
                ++keys;
                EXPECT_EQ(file.Value(ToAnsi(section).c_str(), ToAnsi(key).c_str()), ToAnsi(value))
                    << ToAnsi(section) << "/" << ToAnsi(key);
            }
        }
        EXPECT_GT(keys, 500u) << ToAnsi(name);
    }
}

TEST_F(ResIni, ByteOrderMarkIsAccepted) {
    Write("\xEF\xBB\xBF[Strings]\r\nAppName=Sp\xC3\xA4h\r\n");
    EXPECT_EQ(ReadResString("AppName"), L"Sp\u00E4h");
}

TEST_F(ResIni, LongValuesAreCutAt2047Bytes) {
    Write("[Strings]\r\nLong=" + std::string(5000, 'x') + "\r\n");
    EXPECT_EQ(ReadResString("Long"), std::wstring(2047, L'x'));
}

TEST_F(ResIni, MalformedFilesGiveEmptyTexts) {
    const std::string oneMegabyteLine = "[Strings]\r\nKey=" + std::string(1 << 20, 'y') + "\r\nNext=ok\r\n";
    std::string junk;
    for (int i = 0; i < 65536; ++i)
        junk += static_cast<char>(i * 7919 % 251);
    const std::string files[] = {junk, "no sections at all\r\nKey=value\r\n", oneMegabyteLine, ""};
    for (const std::string& content : files) {
        Write(content);
        EXPECT_NO_THROW(ReadResString("Key"));
        EXPECT_EQ(ReadResString("Missing"), L"");
    }
    Write(oneMegabyteLine);
    EXPECT_EQ(ReadResString("Next"), L"ok");
}

TEST_F(ResIni, MissingFileGivesEmptyText) {
    EXPECT_EQ(ReadResString("AppName"), L"");
    EXPECT_EQ(ResFile().Text("AppName", "AppName"), L"AppName");
}

TEST(TextUtilities, ExtractQuoted) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"File \"C:\\x\\y.exe\"", "C:\\x\\y.exe"},
        {"no quote here", ""},
        {"RegKey \"  HKEY_CURRENT_USER\\Software\\x \t", "HKEY_CURRENT_USER\\Software\\x"}, // one quote
        {"Folder \"\"", ""},
        {"a \" b \" c \"d\"", "b"},
        {"\"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractQuoted(c.text), c.expected) << c.text;
    EXPECT_EQ(ExtractQuoted("\"" + std::string(20000, 'z')).size(), 9999u);
}

TEST(TextUtilities, LocationParts) {
    // Engine locations: a kind word, then the object's path in double quotes.
    EXPECT_EQ(TextBeforeQuote(L" File \"C:\\x\\\u00E9.exe\""), L"File");
    EXPECT_EQ(ExtractQuoted(L" File \"C:\\x\\\u00E9.exe\""), L"C:\\x\\\u00E9.exe");
    EXPECT_EQ(TextBeforeQuote(L"no quote"), L"");
    EXPECT_EQ(ExtractQuoted(L"no quote"), L"");
    EXPECT_EQ(ExtractQuoted(L"RegKey \"HKEY_CURRENT_USER\\x \t"), L"HKEY_CURRENT_USER\\x");
    EXPECT_EQ(ExtractQuoted(L"File \"" + std::wstring(2000, L'p'), 999).size(), 999u);
    EXPECT_EQ(TrimBlanks(L"\t x y \r\n"), L"x y");
    // The cookies of one host in a browser's store show the browser and profile, then the host that
    // tells two such objects apart; a store of no known browser shows the host before the store. Other
    // trailing text is not part of the place.
    const std::wstring local = L"C:\\users\\u\\AppData\\Local\\",
                       roaming = L"C:\\users\\u\\AppData\\Roaming\\";
    const struct {
        std::wstring store, shown;
    } stores[] = {
        {local + L"Google\\Chrome\\User Data\\Default\\Network\\Cookies",
         L"Google Chrome (Default): .hotjar.com"},
        {local + L"Google\\Chrome\\User Data\\Profile 2\\Cookies", L"Google Chrome (Profile 2): .hotjar.com"},
        {local + L"microsoft\\EDGE\\User Data\\Default\\Network\\Cookies",
         L"Microsoft Edge (Default): .hotjar.com"},
        {local + L"BraveSoftware\\Brave-Browser\\User Data\\Guest Profile\\Network\\Cookies",
         L"Brave (Guest Profile): .hotjar.com"},
        {roaming + L"Opera Software\\Opera Stable\\Network\\Cookies", L"Opera: .hotjar.com"},
        {roaming + L"Opera Software\\Opera GX Stable\\Cookies", L"Opera GX: .hotjar.com"},
        {roaming + L"Mozilla\\Firefox\\Profiles\\x1y2.default-release\\cookies.sqlite",
         L"Firefox (x1y2.default-release): .hotjar.com"},
        {L"C:\\p\\Network\\Cookies", L".hotjar.com (C:\\p\\Network\\Cookies)"},
        {L"D:\\Chrome\\User Data\\Default\\Network\\Cookies",
         L".hotjar.com (D:\\Chrome\\User Data\\Default\\Network\\Cookies)"},
    };
    for (const auto& c : stores)
        EXPECT_EQ(LocationPlace(L"Cookie \"" + c.store + L"\" (.hotjar.com)"), c.shown);
    EXPECT_EQ(LocationPlace(L"Cookie \"C:\\c\\u@x[1].txt\" trailing"), L"C:\\c\\u@x[1].txt");
    // An extension shows its browser and profile, then the name its browser shows (when the profile tells
    // it) and its id; a hijacked setting its browser and profile, then what it holds. Two profiles of one
    // browser are told apart; a profile of no browser known here is named by its path.
    TempFolder profile;
    const std::wstring id = L"abcdefghijklmnopabcdefghijklmnop";
    const std::wstring named = profile.Path().substr(0, profile.Path().size() - 1),
                       chromeNamed = named + L"\\Google\\Chrome\\User Data\\Profile 3";
    for (const std::wstring& folder : {named, chromeNamed}) {
        for (size_t at = folder.find(L'\\', named.size()); at != std::wstring::npos;
             at = folder.find(L'\\', at + 1))
            CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\Extensions").c_str(), nullptr);
        CreateDirectoryW((folder + L"\\Extensions\\" + id).c_str(), nullptr);
        CreateDirectoryW((folder + L"\\Extensions\\" + id + L"\\1.0").c_str(), nullptr);
        WriteBytes(folder + L"\\Extensions\\" + id + L"\\1.0\\manifest.json",
                   R"({"name": "Page Helper \u2605", "version": "1.0", "manifest_version": 3})");
    }
    const std::wstring chrome = local + L"Google\\Chrome\\User Data\\Default",
                       firefox = roaming + L"Mozilla\\Firefox\\Profiles\\x1y2.default-release";
    const struct {
        std::wstring location, shown;
    } browserObjects[] = {
        {L"Extension \"" + named + L"\" (" + id + L")", L"Page Helper \u2605: " + named + L" (" + id + L")"},
        {L"Extension \"" + chromeNamed + L"\" (" + id + L")",
         L"Google Chrome (Profile 3): Page Helper \u2605 (" + id + L")"},
        {L"Extension \"" + chrome + L"\" (" + id + L")", L"Google Chrome (Default): " + id},
        {L"Extension \"" + firefox + L"\" ({a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f})",
         L"Firefox (x1y2.default-release): {a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f}"},
        {L"Setting \"" + chrome + L"\" (homepage: http://find.example/?hspart=lvs&q=(a))",
         L"Google Chrome (Default): homepage: http://find.example/?hspart=lvs&q=(a)"},
        {L"Setting \"" + local + L"Google\\Chrome\\User Data\\Profile 1\" (homepage: http://a.example/)",
         L"Google Chrome (Profile 1): homepage: http://a.example/"},
        {L"Setting \"" + firefox + L"\" (homepage: https://defaultsearch.co/x)",
         L"Firefox (x1y2.default-release): homepage: https://defaultsearch.co/x"},
        {L"Setting \"" + roaming + L"Opera Software\\Opera Stable\" (homepage: http://o.example/)",
         L"Opera: homepage: http://o.example/"},
        {L"Setting \"D:\\copy\\Default\" (search: http://s.example/{searchTerms})",
         L"search: http://s.example/{searchTerms} (D:\\copy\\Default)"},
    };
    for (const auto& c : browserObjects)
        EXPECT_EQ(LocationPlace(c.location), c.shown) << base::win::ToUtf8(c.location);
    EXPECT_EQ(LocationPlace(L"File \"C:\\x\""), L"C:\\x");
    EXPECT_EQ(LocationPlace(L"no quote"), L"");
    // A name of the hosts file shows the name, then the file; a root certificate its subject, then the
    // store and the thumbprint.
    EXPECT_EQ(LocationPlace(L"Hosts \"C:\\Windows\\System32\\drivers\\etc\\hosts\" (www.paypal.com)"),
              L"www.paypal.com (C:\\Windows\\System32\\drivers\\etc\\hosts)");
    const std::wstring thumbprint = L"C5D5F0CD971ED34A5453514536AED3398EAB86C4";
    EXPECT_EQ(
        LocationPlace(L"Certificate \"HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\" (" +
                      thumbprint + L", Shopping Helper CA (2024))"),
        L"Shopping Helper CA (2024) (HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root, "
        L"SHA-1 " +
            thumbprint + L")");
    // What a scan could not examine: a whole file of a profile shows its browser and profile, then its name
    // in the profile; any other object shows as in the results.
    const std::wstring chromeStore = local + L"Google\\Chrome\\User Data\\Profile 2\\Network\\Cookies",
                       firefoxStore =
                           roaming + L"Mozilla\\Firefox\\Profiles\\x1y2.default-release\\cookies.sqlite";
    const struct {
        std::wstring location, shown;
    } notExamined[] = {
        {L"Cookie \"" + chromeStore + L"\"", L"Google Chrome (Profile 2): Network\\Cookies"},
        {L"File \"" + local + L"Google\\Chrome\\User Data\\Default\\Preferences\"",
         L"Google Chrome (Default): Preferences"},
        {L"Cookie \"" + firefoxStore + L"\"", L"Firefox (x1y2.default-release): cookies.sqlite"},
        {L"File \"C:\\x\\Cookies\"", L"C:\\x\\Cookies"},
        {L"Cookie \"" + chromeStore + L"\" (.hotjar.com)", L"Google Chrome (Profile 2): .hotjar.com"},
    };
    for (const auto& c : notExamined)
        EXPECT_EQ(NotExaminedPlace(c.location), c.shown) << base::win::ToUtf8(c.location);
}

TEST(TextUtilities, ReplaceToken) {
    struct Case {
        const char* text;
        const char* value;
        const char* expected;
    } cases[] = {
        {"Scan completed in %d seconds", "12", "Scan completed in 12 seconds"},
        {"Scan completed in %D seconds", "12", "Scan completed in 12 seconds"},
        {"%d and %D and %d", "7", "7 and 7 and 7"},
        {"%d and %d", "x%dx", "x%dx and %d"}, // the value holds the token: first occurrence only
        {"%d and %d", "%D", "%D and %d"},     // another form of it: the same, and the call ends
        {"no token", "1", "no token"},
        {"", "1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceToken(c.text, "%d", c.value), c.expected) << c.text;
}

TEST(TextUtilities, ExtractWebAddress) {
    EXPECT_EQ(ExtractWebAddress("Adware. See http://example.test/info for more."),
              "http://example.test/info for more.");
    EXPECT_EQ(ExtractWebAddress("Only https://secure.test here"), "");
    EXPECT_EQ(ExtractWebAddress("http://" + std::string(2000, 'a')).size(), 999u);
    EXPECT_EQ(ExtractWebAddress(""), "");
}
