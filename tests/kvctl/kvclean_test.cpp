// KVClean.exe as a command-line tool: its output lines and exit codes.
#include "tests/kvctl/fixture.h"
#include "base/win/com.h"
#include "tests/kvctl/browser_databases.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/history.h"
#include "kvctl/core/task_schedule.h"
#include "kvctl/shared/history_store.h"
#include "kvctl/shared/history_words.h"
#include "kvctl/shared/task_scheduler.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/text.h"
#include "tests/support/update_signing.h"

#include <sqlite3.h>

#include <cstdio>
#include <regex>

namespace kvtest {
namespace {

struct Result {
    int code = -1;
    std::string output; // stdout and stderr together
};

Result RunKvClean(const std::wstring& args) {
    Result r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
    kvw::UniqueHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + StageFolder() + L"KVClean.exe\" " + args;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return r;
    kvw::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    writer.Reset();
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0)
        r.output.append(buf, got);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.code = static_cast<int>(code);
    return r;
}

TEST(KvClean, ExitCodesAndDetectionLines) {
    TempFolder program, tree;
    const std::string sample = "a sample for the command-line scanner";
    WriteDefinitions(Dir(program), "version = 1\n[pest 301]\nname = Cli Sample\nhash = " +
                                       std::to_string(sample.size()) + " " + Sha256Hex(sample) + "\n");
    std::wstring folder = L" --folder \"" + Dir(program) + L"\" ";
    WriteBytes(Dir(tree) + L"\\clean.txt", "nothing here");

    Result clean = RunKvClean(folder + L"\"" + Dir(tree) + L"\"");
    EXPECT_EQ(clean.code, 0) << clean.output;

    std::wstring sampleFile = Dir(tree) + L"\\\u00e9chantillon.bin";
    WriteBytes(sampleFile, sample);
    Result found = RunKvClean(folder + L"\"" + Dir(tree) + L"\"");
    EXPECT_EQ(found.code, 1) << found.output;
    EXPECT_NE(found.output.find(Utf8(L"File \"" + sampleFile + L"\"\t301\tCli Sample\n")), std::string::npos)
        << found.output;
    EXPECT_TRUE(Exists(sampleFile));

    Result removed = RunKvClean(L"--remove" + folder + L"\"" + Dir(tree) + L"\"");
    EXPECT_EQ(removed.code, 1) << removed.output;
    EXPECT_NE(removed.output.find(Utf8(L"Removed\tFile \"" + sampleFile + L"\"")), std::string::npos);
    EXPECT_FALSE(Exists(sampleFile));
    EXPECT_EQ(RunKvClean(folder + L"\"" + Dir(tree) + L"\"").code, 0);

    Result help = RunKvClean(L"--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.output.find("Usage: KVClean.exe"), std::string::npos);

    TempFolder empty; // no definitions
    EXPECT_EQ(RunKvClean(L"--folder \"" + Dir(empty) + L"\" \"" + Dir(tree) + L"\"").code, 2);
    EXPECT_EQ(RunKvClean(folder + L"\"" + Dir(tree) + L"\\missing\"").code, 2);
    EXPECT_EQ(RunKvClean(L"--bogus").code, 2);
}

// Several paths: one missing costs nothing of the others; long-path locations are removed; refusals
// carry the engine's reason; --restore puts everything back.
TEST(KvClean, ActsOnEveryPathAndGivesReasons) {
    TempFolder program, a, b, outside;
    const std::string sample = "a sample for the command-line cleaner";
    WriteDefinitions(Dir(program), "version = 1\n[pest 301]\nname = Cli Sample\nhash = " +
                                       std::to_string(sample.size()) + " " + Sha256Hex(sample) + "\n");
    const std::wstring folder = L"--folder \"" + Dir(program) + L"\" ";
    const std::wstring inA = Dir(a) + L"\\one.bin", inB = Dir(b) + L"\\two.bin";
    WriteBytes(inA, sample);
    WriteBytes(inB, sample);
    WriteBytes(Dir(outside) + L"\\target.bin", sample);
    MakeHostLink(Dir(a) + L"\\link.bin", Dir(outside) + L"\\target.bin");

    Result r = RunKvClean(L"--remove " + folder + L"\"" + Dir(a) + L"\" \"" + Dir(a) +
                          L"\\missing\" \"\\\\?\\" + Dir(b) + L"\"");
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find(Utf8(L"cannot find " + Dir(a) + L"\\missing")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(Utf8(L"Removed\tFile \"" + inA + L"\"")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Removed\tFile \"\\\\?\\" + Utf8(inB) + "\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(Utf8(L"Not removed\tFile \"" + Dir(a) + L"\\link.bin\"\t")), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("links are never followed"), std::string::npos) << r.output;
    // The summary: what was done, what was left and why.
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex("KVClean: 2 objects removed, 1 left: [^\n]*links are never followed")))
        << r.output;
    EXPECT_FALSE(Exists(inA));
    EXPECT_FALSE(Exists(inB));
    EXPECT_EQ(ReadBytes(Dir(outside) + L"\\target.bin"), sample);

    Result restored = RunKvClean(L"--restore " + folder);
    EXPECT_EQ(restored.code, 0) << restored.output;
    EXPECT_NE(restored.output.find("Restored\t"), std::string::npos) << restored.output;
    EXPECT_EQ(ReadBytes(inA), sample);
    EXPECT_EQ(ReadBytes(inB), sample);
}

// --update makes the window's update from the command line, with the engine's checks and commit point:
// applied (1), up to date (0); no address, or a damaged file on the server, refused (2) with the
// definitions in use left as they were.
TEST(KvClean, UpdatesTheDefinitionsAsTheWindowDoes) {
#if !KV_UPDATE_SIGNING_KEY_AVAILABLE
    GTEST_SKIP() << "this build pins a publisher's update key; the tests sign with the development key";
#endif
    TempFolder program, server, tree;
    const std::string sample = "a sample that only the update knows";
    WriteDefinitions(Dir(program), "version = 2026010101\n[pest 7]\nname = Seven\n");
    const std::string installed = ReadBytes(Dir(program) + L"\\kvinfo.dat");
    const std::string next =
        "version = 2026020101\n[pest 7]\nname = Seven\n[pest 900]\nname = Updated\nhash = " +
        std::to_string(sample.size()) + " " + Sha256Hex(sample) + "\n";
    Publish(Dir(server), next);
    std::wstring index = L"file:///" + Dir(server) + L"/kvupdate.idx";
    for (auto& c : index)
        if (c == L'\\') c = L'/';
    const std::wstring folder = L" --folder \"" + Dir(program) + L"\" ";
    WriteBytes(Dir(tree) + L"\\sample.bin", sample);
    const std::wstring scan = folder + L"\"" + Dir(tree) + L"\"";

    Result none = RunKvClean(L"--update" + folder);
    EXPECT_EQ(none.code, 2) << none.output;
    EXPECT_NE(none.output.find("no update address"), std::string::npos) << none.output;

    std::string damaged = ReadBytes(Dir(server) + L"\\kvinfo.dat");
    damaged[damaged.size() / 2] ^= 1;
    WriteBytes(Dir(server) + L"\\kvinfo.dat", damaged);
    Result refused = RunKvClean(L"--update --index \"" + index + L"\"" + folder);
    EXPECT_EQ(refused.code, 2) << refused.output;
    EXPECT_NE(refused.output.find("the definitions in use stay (version 2026010101): "), std::string::npos)
        << refused.output;
    EXPECT_EQ(ReadBytes(Dir(program) + L"\\kvinfo.dat"), installed);
    EXPECT_EQ(RunKvClean(scan).code, 0);

    Publish(Dir(server), next);
    Result updated = RunKvClean(L"--update --json --index \"" + index + L"\"" + folder);
    EXPECT_EQ(updated.code, 1) << updated.output;
    EXPECT_NE(updated.output.find("{\"type\":\"update\",\"updated\":true,\"previous_version\":2026010101,"
                                  "\"version\":2026020101,\"files\":"),
              std::string::npos)
        << updated.output;
    EXPECT_EQ(RunKvClean(scan).code, 1) << "the update's pest is found";
    // The failed update and the applied one are in the history, as the window records its own.
    const std::string history = RunKvClean(L"--history --json" + folder).output;
    EXPECT_NE(history.find("\"kind\":\"update\""), std::string::npos) << history;
    EXPECT_NE(history.find("2026010101 2026020101"), std::string::npos) << history;

    // Without --index, from the address the program's res.ini names.
    WriteBytes(Dir(program) + L"\\res.ini", "[Urls]\nUpdateIndex=" + Utf8(index) + "\n");
    Result current = RunKvClean(L"--update" + folder);
    EXPECT_EQ(current.code, 0) << current.output;
    EXPECT_NE(current.output.find("Up to date\t2026020101"), std::string::npos) << current.output;
}

// Definitions of four pests, one sample each (the same size, so that a file of that size is opened).
struct Samples {
    TempFolder program;
    std::wstring folder; // " --folder "PROGRAM" "
    std::vector<std::string> contents;
    Samples() {
        std::string source = "version = 1\n";
        const char* names[] = {"Cli Sample", "Second Pest", "Third Pest", "Fourth Pest"};
        for (int i = 0; i < 4; ++i) {
            contents.push_back("sample number " + std::to_string(i) + " for the cleaner");
            source += "[pest " + std::to_string(301 + i) + "]\nname = " + names[i] +
                      "\ncategory = Adware\nrisk = High\nhash = " + std::to_string(contents.back().size()) +
                      " " + Sha256Hex(contents.back()) + "\n";
        }
        WriteDefinitions(Dir(program), source);
        folder = L" --folder \"" + Dir(program) + L"\" ";
    }
};

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A scan that could not look at everything is neither clean nor complete: its own codes, with every
// object not examined and its reason, in words and in JSON; a removal that is refused ends with 2.
TEST(KvClean, IncompleteScansAreToldApart) {
    Samples s;
    TempFolder tree;
    // A file of a listed size that another program holds without sharing cannot be read.
    const std::wstring held = Dir(tree) + L"\\held \u00e9.bin";
    WriteBytes(held, std::string(s.contents[0].size(), 'x'));
    kvw::UniqueFile lock(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    const std::wstring scan = s.folder + L"\"" + Dir(tree) + L"\"";

    Result incomplete = RunKvClean(scan);
    EXPECT_EQ(incomplete.code, 3) << incomplete.output;
    EXPECT_NE(incomplete.output.find(Utf8(L"Not examined\tFile \"" + held + L"\"\t")), std::string::npos)
        << incomplete.output;
    EXPECT_NE(incomplete.output.find("KVClean: 1 object could not be examined"), std::string::npos)
        << incomplete.output;

    const std::wstring sample = Dir(tree) + L"\\sample.bin";
    WriteBytes(sample, s.contents[1]);
    Result found = RunKvClean(L"--json" + scan);
    EXPECT_EQ(found.code, 4) << found.output;
    const std::string heldJson = "\"location\":\"File \\\"" + Utf8(held) + "\\\"\"";
    std::string escaped = heldJson;
    for (size_t at = 0; (at = escaped.find('\\', at)) != std::string::npos; at += 2)
        if (escaped.compare(at, 2, "\\\"") != 0) escaped.insert(at, "\\");
    const std::vector<std::string> notExamined = Lines(found.output, "{\"type\":\"not_examined\"");
    ASSERT_EQ(notExamined.size(), 1u) << found.output;
    EXPECT_NE(notExamined[0].find(escaped), std::string::npos) << notExamined[0] << "\n" << escaped;
    EXPECT_NE(notExamined[0].find("\"reason\":\""), std::string::npos) << notExamined[0];
    const std::vector<std::string> detections = Lines(found.output, "{\"type\":\"detection\"");
    ASSERT_EQ(detections.size(), 1u) << found.output;
    EXPECT_NE(detections[0].find("\"category\":\"Adware\",\"risk\":\"High\""), std::string::npos)
        << detections[0];
    EXPECT_EQ(Lines(found.output, "File \"").size(), 0u) << "JSON lines only on the output: " << found.output;
    const std::vector<std::string> summary = Lines(found.output, "{\"type\":\"summary\"");
    ASSERT_EQ(summary.size(), 1u) << found.output;
    EXPECT_NE(summary[0].find("\"complete\":false"), std::string::npos) << summary[0];
    EXPECT_NE(summary[0].find("\"exit_code\":4"), std::string::npos) << summary[0];
    // Which machine, when (local time with its offset from UTC), with which engine and definitions.
    wchar_t computer[256];
    DWORD size = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, computer, &size));
    EXPECT_NE(summary[0].find("\"computer\":" + kv::JsonString(computer)), std::string::npos) << summary[0];
    EXPECT_TRUE(
        std::regex_search(summary[0], std::regex(R"("time":"20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")")))
        << summary[0];
    EXPECT_TRUE(std::regex_search(summary[0], std::regex(R"("engine_version":"\d+\.\d+\.\d+\.\d+")")))
        << summary[0];
    EXPECT_NE(summary[0].find("\"definitions_version\":1,"), std::string::npos) << summary[0];

    // Removed, but the scan still was not complete: 4, not 1.
    Result removed = RunKvClean(L"--remove --json" + scan);
    EXPECT_EQ(removed.code, 4) << removed.output;
    EXPECT_EQ(Lines(removed.output, "{\"type\":\"removed\"").size(), 1u) << removed.output;
    EXPECT_FALSE(Exists(sample));
    lock.Reset();
    EXPECT_EQ(RunKvClean(scan).code, 0);

    // An object that cannot be removed: 2, with the refusal and its reason.
    TempFolder outside;
    WriteBytes(Dir(outside) + L"\\target.bin", s.contents[2]);
    MakeHostLink(Dir(tree) + L"\\link.bin", Dir(outside) + L"\\target.bin");
    Result refused = RunKvClean(L"--remove --json" + scan);
    EXPECT_EQ(refused.code, 2) << refused.output;
    const std::vector<std::string> refusals = Lines(refused.output, "{\"type\":\"refused\"");
    ASSERT_EQ(refusals.size(), 1u) << refused.output;
    EXPECT_NE(refusals[0].find("links are never followed"), std::string::npos) << refusals[0];
}

// Paths given together are one scan: an object two of them hold (a folder and one inside it) is reported
// and removed once, never refused afterwards as gone. A browser profile given as a path has its cookie
// store examined as the quick scan examines it; one its browser holds is not examined, with the reason.
TEST(KvClean, PathsAreOneScanAndAProfilesCookieStoreIsExamined) {
    Samples s;
    TempFolder tree;
    const std::wstring root = Dir(tree);
    SetEnvironmentVariableW(L"KVTEST_ROOT", root.c_str());
    std::string source =
        "version = 1\n[cookiestores]\nchromium = Google Chrome | %KVTEST_ROOT%\\Chrome\\User Data\n"
        "[pest 311]\nname = tracker.example\ncookie = tracker.example\n";
    for (int i = 0; i < 2; ++i)
        source += "[pest " + std::to_string(301 + i) + "]\nname = Pest " + std::to_string(i) +
                  "\nhash = " + std::to_string(s.contents[i].size()) + " " + Sha256Hex(s.contents[i]) + "\n";
    WriteDefinitions(Dir(s.program), source);
    const std::wstring inner = root + L"\\inner", sample = inner + L"\\sample.bin";
    CreateDirectoryW(inner.c_str(), nullptr);
    WriteBytes(sample, s.contents[0]);

    const std::wstring nested = s.folder + L"\"" + root + L"\" \"" + inner + L"\"";
    Result found = RunKvClean(L"--json" + nested);
    EXPECT_EQ(found.code, 1) << found.output;
    EXPECT_EQ(Lines(found.output, "{\"type\":\"detection\"").size(), 1u) << found.output;
    Result removed = RunKvClean(L"--remove --json" + nested);
    EXPECT_EQ(removed.code, 1) << removed.output;
    EXPECT_EQ(Lines(removed.output, "{\"type\":\"removed\"").size(), 1u) << removed.output;
    EXPECT_TRUE(Lines(removed.output, "{\"type\":\"refused\"").empty()) << removed.output;
    EXPECT_FALSE(Exists(sample));

    // A profile with its store, the tracker's cookie in it.
    const std::wstring profile = root + L"\\Chrome\\User Data\\Default",
                       store = profile + L"\\Network\\Cookies";
    for (const wchar_t* dir : {L"\\Chrome", L"\\Chrome\\User Data", L"\\Chrome\\User Data\\Default",
                               L"\\Chrome\\User Data\\Default\\Network"})
        CreateDirectoryW((root + dir).c_str(), nullptr);
    WriteBytes(profile + L"\\Preferences", "{}");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Utf8(store).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(
            sqlite3_exec(db,
                         "CREATE TABLE cookies(creation_utc INTEGER, host_key TEXT, name TEXT, value TEXT);"
                         "INSERT INTO cookies VALUES(1, '.tracker.example', 'id', 'x');"
                         "INSERT INTO cookies VALUES(2, 'news.example', 'id', 'y');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    const std::wstring scanProfile = s.folder + L"\"" + profile + L"\"";
    Result cookies = RunKvClean(L"--json" + scanProfile);
    EXPECT_EQ(cookies.code, 1) << cookies.output;
    const std::vector<std::string> detections = Lines(cookies.output, "{\"type\":\"detection\"");
    ASSERT_EQ(detections.size(), 1u) << cookies.output;
    std::string escapedStore = Utf8(store);
    for (size_t at = 0; (at = escapedStore.find('\\', at)) != std::string::npos; at += 2)
        escapedStore.insert(at, "\\");
    EXPECT_NE(detections[0].find("Cookie \\\"" + escapedStore + "\\\" (.tracker.example)"), std::string::npos)
        << detections[0];
    EXPECT_NE(cookies.output.find("\"complete\":true"), std::string::npos) << cookies.output;

    const kvw::UniqueFile held(
        CreateFileW(store.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    Result inUse = RunKvClean(L"--json" + scanProfile);
    EXPECT_EQ(inUse.code, 3) << inUse.output;
    const std::vector<std::string> notExamined = Lines(inUse.output, "{\"type\":\"not_examined\"");
    ASSERT_EQ(notExamined.size(), 1u) << inUse.output;
    EXPECT_NE(notExamined[0].find("in use by the browser"), std::string::npos) << notExamined[0];
    EXPECT_NE(inUse.output.find("\"complete\":false"), std::string::npos) << inUse.output;
}

// --list names each session by what it holds, with the time of the removal; --restore N puts back that
// one session and no other; --restore alone still puts back every one.
TEST(KvClean, ListsSessionsAndRestoresOne) {
    Samples s;
    TempFolder one, many;
    WriteBytes(Dir(one) + L"\\a.bin", s.contents[0]);
    for (int i = 0; i < 4; ++i)
        WriteBytes(Dir(many) + L"\\" + std::to_wstring(i) + L".bin", s.contents[static_cast<size_t>(i)]);
    WriteBytes(Dir(many) + L"\\4.bin", s.contents[3] + ""); // the same pest twice: named once
    SYSTEMTIME before{};
    GetSystemTime(&before);
    ASSERT_EQ(RunKvClean(L"--remove" + s.folder + L"\"" + Dir(one) + L"\"").code, 1);
    ASSERT_EQ(RunKvClean(L"--remove" + s.folder + L"\"" + Dir(many) + L"\"").code, 1);

    Result list = RunKvClean(L"--list" + s.folder);
    EXPECT_EQ(list.code, 0) << list.output;
    const std::vector<std::string> rows = Lines(list.output, "");
    std::vector<std::string> sessions;
    for (auto& row : rows)
        if (!row.empty() && row[0] >= '0' && row[0] <= '9') sessions.push_back(row);
    ASSERT_EQ(sessions.size(), 2u) << list.output;
    EXPECT_NE(sessions[0].find("\t1 object: Cli Sample\tcan be restored"), std::string::npos) << sessions[0];
    EXPECT_EQ(sessions[1].find("\t5 objects: "), sessions[1].find('\t', sessions[1].find('\t') + 1))
        << sessions[1];
    EXPECT_NE(sessions[1].find(", \xE2\x80\xA6\tcan be restored"), std::string::npos) << sessions[1];
    EXPECT_NE(list.output.find("KVClean: 2 sessions in the quarantine"), std::string::npos) << list.output;
    // The time is the removal's, in local time: this year, and not before the test began.
    char year[8];
    snprintf(year, sizeof year, "%04u-", static_cast<unsigned>(before.wYear));
    EXPECT_NE(sessions[0].find(std::string("\t") + year), std::string::npos) << sessions[0];
    const std::string second = sessions[1].substr(0, sessions[1].find('\t'));

    Result json = RunKvClean(L"--list --json" + s.folder);
    const std::vector<std::string> sessionLines = Lines(json.output, "{\"type\":\"session\"");
    ASSERT_EQ(sessionLines.size(), 2u) << json.output;
    EXPECT_NE(sessionLines[0].find("\"description\":\"1 object: Cli Sample\""), std::string::npos);
    EXPECT_NE(sessionLines[0].find(std::string("\"time\":\"") + year), std::string::npos) << sessionLines[0];

    EXPECT_EQ(RunKvClean(L"--restore 99999" + s.folder).code, 2);
    Result restoreOne = RunKvClean(L"--restore " + kv::Utf8ToWide(second) + s.folder);
    EXPECT_EQ(restoreOne.code, 0) << restoreOne.output;
    EXPECT_EQ(ReadBytes(Dir(many) + L"\\0.bin"), s.contents[0]);
    EXPECT_FALSE(Exists(Dir(one) + L"\\a.bin"));
    EXPECT_NE(restoreOne.output.find("KVClean: 1 session restored\n"), std::string::npos)
        << restoreOne.output;
    Result restoreAll = RunKvClean(L"--restore" + s.folder);
    EXPECT_EQ(restoreAll.code, 0) << restoreAll.output;
    EXPECT_EQ(ReadBytes(Dir(one) + L"\\a.bin"), s.contents[0]);
    EXPECT_EQ(RunKvClean(L"--list --remove" + s.folder).code, 2);
}

// --list shows every session with its time, what it holds (in the installed language, from what the
// session recorded) and its state, also those that cannot be restored, and why (in words and in JSON);
// --delete N deletes that one session and no other, with its own lines, JSON and exit codes.
TEST(KvClean, ListsEverySessionsStateAndDeletesOne) {
    Samples s;
    TempFolder one, two;
    WriteBytes(Dir(one) + L"\\a.bin", s.contents[0]);
    WriteBytes(Dir(two) + L"\\b.bin", s.contents[1]);
    ASSERT_EQ(RunKvClean(L"--remove" + s.folder + L"\"" + Dir(one) + L"\"").code, 1);
    ASSERT_EQ(RunKvClean(L"--remove" + s.folder + L"\"" + Dir(two) + L"\"").code, 1);
    // The key lost with its copy: the sessions cannot be restored, and say so.
    ASSERT_TRUE(DeleteFileW((s.program.Path() + L"Quarantine\\kvseal.key").c_str()));
    ForgetSealKeyCopies();

    struct Case {
        const wchar_t* languageFile;
        std::string first, count, reason;
    } cases[] = {
        {L"res.ini", "\t1 object: Cli Sample\tcannot be restored: the quarantine's seal key is missing\t",
         "KVClean: 2 sessions cannot be restored", "is missing, and so is its copy in the registry"},
        {L"res.de.ini",
         "\t1 Objekt: Cli Sample\tl\xC3\xA4sst sich nicht zur\xC3\xBC"
         "cklegen: der Siegelschl\xC3\xBCssel der Quarant\xC3\xA4ne fehlt\t",
         "KVClean: 2 Sitzungen lassen sich nicht zur\xC3\xBC"
         "cklegen",
         "fehlt, ebenso seine Kopie in der Registrierung"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.languageFile));
        ASSERT_TRUE(CopyFileW((testing_support::SourceFolder() + L"res\\" + c.languageFile).c_str(),
                              (s.program.Path() + L"res.ini").c_str(), FALSE));
        Result list = RunKvClean(L"--list" + s.folder);
        EXPECT_EQ(list.code, 0) << list.output;
        std::vector<std::string> rows;
        for (auto& row : Lines(list.output, ""))
            if (!row.empty() && row[0] >= '1' && row[0] <= '9') rows.push_back(row);
        ASSERT_EQ(rows.size(), 2u) << list.output;
        EXPECT_NE(rows[0].find(c.first), std::string::npos) << rows[0];
        // Its time, and the engine's reason after the state, in the same language.
        EXPECT_NE(rows[0].find("\t20"), std::string::npos) << rows[0];
        EXPECT_NE(rows[0].find(c.reason), std::string::npos) << rows[0];
        EXPECT_NE(list.output.find(c.count), std::string::npos) << list.output;
    }
    DeleteFileW((s.program.Path() + L"res.ini").c_str());

    Result json = RunKvClean(L"--list --json" + s.folder);
    const std::vector<std::string> sessions = Lines(json.output, "{\"type\":\"session\"");
    ASSERT_EQ(sessions.size(), 2u) << json.output;
    for (const char* field : {"\"description\":\"1 object: Second Pest\"", "\"objects\":1",
                              "\"pests\":[\"Second Pest\"]", "\"restorable\":false",
                              "\"state\":\"seal_key_missing\"", "\"reason\":\"The session ", "\"time\":\"20"})
        EXPECT_NE(sessions[1].find(field), std::string::npos) << field << " in " << sessions[1];
    const std::string second = sessions[1].substr(sessions[1].find("\"number\":") + 9,
                                                  sessions[1].find(',', sessions[1].find("\"number\":")) -
                                                      sessions[1].find("\"number\":") - 9);

    // --delete: a number it must have, of a session there is; then that session goes, and only it.
    EXPECT_EQ(RunKvClean(L"--delete" + s.folder).code, 2);
    EXPECT_EQ(RunKvClean(L"--delete 99999" + s.folder).code, 2);
    EXPECT_EQ(RunKvClean(L"--delete " + kv::Utf8ToWide(second) + L" --restore" + s.folder).code, 2);
    Result deleted = RunKvClean(L"--delete " + kv::Utf8ToWide(second) + L" --json" + s.folder);
    EXPECT_EQ(deleted.code, 0) << deleted.output;
    const std::vector<std::string> lines = Lines(deleted.output, "{\"type\":\"deleted\"");
    ASSERT_EQ(lines.size(), 1u) << deleted.output;
    EXPECT_NE(lines[0].find("\"number\":" + second + ","), std::string::npos) << lines[0];
    Result after = RunKvClean(L"--list --json" + s.folder);
    const std::vector<std::string> left = Lines(after.output, "{\"type\":\"session\"");
    ASSERT_EQ(left.size(), 1u) << after.output;
    EXPECT_NE(left[0].find("\"pests\":[\"Cli Sample\"]"), std::string::npos) << left[0];
    Result again = RunKvClean(L"--delete " + kv::Utf8ToWide(second) + s.folder);
    EXPECT_EQ(again.code, 2) << again.output;
    EXPECT_NE(again.output.find("holds no session " + second), std::string::npos) << again.output;
}

// KVClean speaks the language of the program folder's res.ini, as the application does, with the
// plural forms of its numbers; without a language file it speaks English.
TEST(KvClean, SpeaksTheInstalledLanguageWithItsPlurals) {
    Samples s;
    TempFolder tree;
    WriteBytes(Dir(tree) + L"\\sample.bin", s.contents[0]);
    const std::wstring scan = s.folder + L"\"" + Dir(tree) + L"\"";
    struct Case {
        const wchar_t* languageFile; // from res/, or none
        std::string one, two, help;
        const char* examined; // the count of objects examined, singular and plural
    } cases[] = {
        {nullptr, "1 detection,", "2 detections,",
         "Exit code:", R"(KVClean: (\d+) (object|objects) examined)"},
        {L"res.ini", "1 detection,", "2 detections,",
         "Exit code:", R"(KVClean: (\d+) (object|objects) examined)"},
        {L"res.de.ini", "1 Fund,", "2 Funde,",
         "R\xC3\xBC"
         "ckgabewert:",
         "KVClean: (\\d+) (Objekt|Objekte) gepr\xC3\xBC"
         "ft"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languageFile ? Utf8(c.languageFile) : "no language file");
        DeleteFileW((s.program.Path() + L"res.ini").c_str());
        if (c.languageFile) {
            ASSERT_TRUE(CopyFileW((testing_support::SourceFolder() + L"res\\" + c.languageFile).c_str(),
                                  (s.program.Path() + L"res.ini").c_str(), FALSE));
        }
        DeleteFileW((Dir(tree) + L"\\second.bin").c_str());
        Result one = RunKvClean(scan);
        EXPECT_EQ(one.code, 1);
        EXPECT_NE(one.output.find("KVClean: "), std::string::npos);
        WriteBytes(Dir(tree) + L"\\second.bin", s.contents[1]);
        Result two = RunKvClean(scan);
        for (const Result* r : {&one, &two}) {
            EXPECT_NE(r->output.find(r == &one ? c.one : c.two), std::string::npos) << r->output;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r->output, m, std::regex(c.examined))) << r->output;
            EXPECT_EQ(m[1].str() == "1", m[2].str().size() == 6) << m[0].str(); // "object", "Objekt"
        }
        Result help = RunKvClean(L"--help" + s.folder);
        EXPECT_NE(help.output.find(c.help), std::string::npos) << help.output;
    }
}

// In German nothing of the engine's English reaches the user: an object not examined, a removal refused,
// an update that failed or whose index's signature is refused, and the summary's decimal comma. The same run in English says it as before.
TEST(KvClean, SaysTheEnginesWordsInTheInstalledLanguage) {
    Samples s;
    TempFolder tree;
    const std::wstring held = Dir(tree) + L"\\held.bin", kept = Dir(tree) + L"\\kept.bin";
    WriteBytes(held, std::string(s.contents[0].size(), 'x'));
    WriteBytes(kept, s.contents[1]);
    kvw::UniqueFile lock(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    kvw::UniqueFile noDelete(
        CreateFileW(kept.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock && noDelete);
    const std::wstring update =
        L"--update --index \"file:///" + Dir(tree) + L"/none/kvupdate.idx\"" + s.folder;
    // Indexes whose signature is refused: none at all, and one by a key not the publisher's.
    TempFolder server;
    testing_support::SigningKey stranger(false);
    const std::string body = "version = 2026020101\n";
    WriteBytes(Dir(server) + L"\\none.idx", body);
    WriteBytes(Dir(server) + L"\\other.idx", stranger.Sign(body));
    std::vector<std::wstring> refusedUpdates;
    for (const wchar_t* name : {L"none.idx", L"other.idx"})
        refusedUpdates.push_back(L"--update --index \"file:///" + Dir(server) + L"/" + name + L"\"" + s.folder);
    struct Case {
        const wchar_t* languageFile;
        const char* summary;              // the summary's time and memory
        std::vector<std::string> present; // the engine's words
        std::vector<std::string> absent;  // English words of the engine
    } cases[] = {
        {L"res.ini",
         R"(, \d+\.\d{3} s, peak memory \d+\.\d MB)",
         {"Cannot open", "The update index cannot be read", "the index is not signed",
          "the signature does not match the publisher's key"},
         {}},
        {L"res.de.ini",
         R"(, \d+,\d{3} s, Spitzenspeicher \d+,\d MB)",
         {"kann nicht ge\xC3\xB6"
          "ffnet werden",
          "Der Aktualisierungsindex kann nicht gelesen werden", "der Index ist nicht signiert",
          "die Signatur passt nicht zum Schl\xC3\xBC"
          "ssel des Herausgebers"},
         {"Cannot ", "cannot ", "could not", "The update", "sharing", "another process", " is in use", "signed",
          "signature", "does not match"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.languageFile));
        ASSERT_TRUE(CopyFileW((testing_support::SourceFolder() + L"res\\" + c.languageFile).c_str(),
                              (s.program.Path() + L"res.ini").c_str(), FALSE));
        Result removal = RunKvClean(L"--remove" + s.folder + L"\"" + Dir(tree) + L"\"");
        EXPECT_EQ(removal.code, 2) << removal.output;
        EXPECT_TRUE(std::regex_search(removal.output, std::regex(c.summary))) << removal.output;
        Result failed = RunKvClean(update);
        EXPECT_EQ(failed.code, 2) << failed.output;
        std::string said = removal.output + failed.output;
        for (const std::wstring& refusedUpdate : refusedUpdates) {
            Result refused = RunKvClean(refusedUpdate);
            EXPECT_EQ(refused.code, 2) << refused.output;
            said += refused.output;
        }
        for (const std::string& words : c.present)
            EXPECT_NE(said.find(words), std::string::npos) << words << "\n" << said;
        for (const std::string& words : c.absent)
            EXPECT_EQ(said.find(words), std::string::npos) << words << "\n" << said;
    }
}

// The details the engine's core puts inside a reason come in the installed language too: why a session
// cannot be restored (its seal no longer matches what it holds) and why the definitions do not load (a
// file's checksum); in English they read as before.
TEST(KvClean, SaysTheCoresDetailsInTheInstalledLanguage) {
    Samples s;
    TempFolder tree;
    WriteBytes(Dir(tree) + L"\\a.bin", s.contents[0]);
    ASSERT_EQ(RunKvClean(L"--remove" + s.folder + L"\"" + Dir(tree) + L"\"").code, 1);
    // One byte of the session changed after it was sealed: the last of what it holds, before its seal.
    WIN32_FIND_DATAW found{};
    kvw::UniqueFind find(FindFirstFileW((s.program.Path() + L"Quarantine\\session-*.kvq").c_str(), &found));
    ASSERT_TRUE(find);
    const std::wstring session = s.program.Path() + L"Quarantine\\" + found.cFileName;
    std::string bytes = ReadBytes(session);
    {
        MemorySessionSource source(bytes);
        kv::SessionHeader header;
        std::vector<kv::QuarantinedEntry> entries;
        std::string why;
        ASSERT_TRUE(kv::ParseSession(source, header, entries, why)) << why;
        ASSERT_FALSE(header.seals.empty());
        bytes[static_cast<std::size_t>(header.seals.back().start) - 1] ^= 1;
    }
    WriteBytes(session, bytes);
    // A second program folder whose definitions carry a damaged file.
    TempFolder damaged;
    WriteDefinitions(Dir(damaged), "version = 1\n[pest 301]\nname = Cli Sample\n");
    std::string info = ReadBytes(Dir(damaged) + L"\\kvinfo.dat");
    info[info.size() - 1] ^= 1;
    WriteBytes(Dir(damaged) + L"\\kvinfo.dat", info);

    struct Case {
        const wchar_t* languageFile;
        std::string session, definitions, english;
    } cases[] = {
        {L"res.ini", "its seal does not match its content (it was changed after the engine wrote it)",
         "kvinfo.dat: checksum mismatch", ""},
        {L"res.de.ini",
         "ihr Siegel passt nicht zu ihrem Inhalt (sie wurde ge\xC3\xA4ndert, nachdem die Engine sie schrieb)",
         "kvinfo.dat: Pr\xC3\xBC" "fsumme stimmt nicht", "checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.languageFile));
        for (const std::wstring& folder : {s.program.Path(), Dir(damaged) + L"\\"})
            ASSERT_TRUE(CopyFileW((testing_support::SourceFolder() + L"res\\" + c.languageFile).c_str(),
                                  (folder + L"res.ini").c_str(), FALSE));
        Result list = RunKvClean(L"--list" + s.folder);
        EXPECT_NE(list.output.find(c.session), std::string::npos) << list.output;
        Result scan = RunKvClean(L"--folder \"" + Dir(damaged) + L"\" \"" + Dir(tree) + L"\"");
        EXPECT_EQ(scan.code, 2) << scan.output;
        EXPECT_NE(scan.output.find(c.definitions), std::string::npos) << scan.output;
        if (!c.english.empty()) {
            EXPECT_EQ(list.output.find("its seal"), std::string::npos) << list.output;
            EXPECT_EQ(scan.output.find(c.english), std::string::npos) << scan.output;
        }
    }
}

// A pest whose name says what it is ("Hijacked browser setting") reads in the installed language wherever
// KVClean names it: its detection line, the session it went into (--list) and the history; the JSON keeps
// the definitions' name. A restore that finds other objects in the way says so, and how many it left, in
// the same language; in English every line is what it was.
TEST(KvClean, NamesAGenericPestAndARestoreLeftInTheInstalledLanguage) {
    const std::string content = "a sample of a hijacked setting";
    struct Case {
        const wchar_t* languageFile;
        std::string detected, session, history, left;
    } cases[] = {
        {L"res.ini", "\t301\tHijacked browser setting\n", "\t2 objects: Hijacked browser setting\t",
         "(Hijacked browser setting)",
         "2 of 2 objects were not restored; the first: A different object is in the way: \""},
        {L"res.de.ini", "\t301\tGekaperte Browsereinstellung\n",
         "\t2 Objekte: Gekaperte Browsereinstellung\t", "(Gekaperte Browsereinstellung)",
         "2 von 2 Objekten wurden nicht wiederhergestellt; das erste: Ein anderes Objekt ist im Weg: \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.languageFile));
        TempFolder program, tree;
        WriteDefinitions(Dir(program),
                         "version = 1\n[pest 301]\nname = Hijacked browser setting\ncategory = Browser "
                         "Hijacker\nrisk = High\nhash = " +
                             std::to_string(content.size()) + " " + Sha256Hex(content) + "\n");
        ASSERT_TRUE(CopyFileW((testing_support::SourceFolder() + L"res\\" + c.languageFile).c_str(),
                              (Dir(program) + L"\\res.ini").c_str(), FALSE));
        const std::wstring folder = L" --folder \"" + Dir(program) + L"\" ";
        for (const wchar_t* name : {L"\\a.bin", L"\\b.bin"})
            WriteBytes(Dir(tree) + name, content);

        Result removal = RunKvClean(L"--remove" + folder + L"\"" + Dir(tree) + L"\"");
        EXPECT_EQ(removal.code, 1) << removal.output;
        EXPECT_NE(removal.output.find(c.detected), std::string::npos) << removal.output;
        Result list = RunKvClean(L"--list" + folder);
        EXPECT_NE(list.output.find(c.session), std::string::npos) << list.output;
        Result json = RunKvClean(L"--list --json" + folder);
        EXPECT_NE(json.output.find("\"pests\":[\"Hijacked browser setting\"]"), std::string::npos)
            << json.output;

        for (const wchar_t* name : {L"\\a.bin", L"\\b.bin"})
            WriteBytes(Dir(tree) + name, "the user's own file since");
        Result restore = RunKvClean(L"--restore" + folder);
        EXPECT_EQ(restore.code, 2) << restore.output;
        EXPECT_NE(restore.output.find(c.left), std::string::npos) << restore.output;
        Result history = RunKvClean(L"--history" + folder);
        EXPECT_NE(history.output.find(c.history), std::string::npos) << history.output;
    }
}

// A tracker's cookies left because the user visits its site are no detection: a "Left" line with the
// reason (the site and the day of the last visit, or that the profile keeps no history and the site is one
// people log into), in the installed language, a "spared" JSON line; --remove leaves them, and they change
// no exit code.
TEST(KvClean, TellsWhatItLeftAndWhyAndLeavesIt) {
    TempFolder program, tree;
    const std::wstring root = Dir(tree);
    SetEnvironmentVariableW(L"KVTEST_ROOT", root.c_str()); // the child process inherits it
    WriteDefinitions(Dir(program),
                     "version = 1\n[cookiestores]\n"
                     "chromium = Google Chrome | %KVTEST_ROOT%\\User Data\n"
                     "[hosts]\npublicsuffix = com\npublicsuffix = net\nloginsite = dropbox.com\n"
                     "[pest 501]\nname = linkedin.com\ncookie = linkedin.com\n"
                     "[pest 502]\nname = doubleclick.net\ncookie = doubleclick.net\n"
                     "[pest 507]\nname = dropbox.com\ncookie = dropbox.com\n");
    const std::wstring store = root + L"\\User Data\\Default\\Network\\Cookies",
                       other = root + L"\\User Data\\Profile 2\\Network\\Cookies";
    CreateDirectoryW((root + L"\\User Data").c_str(), nullptr);
    CreateDirectoryW((root + L"\\User Data\\Default").c_str(), nullptr);
    CreateDirectoryW((root + L"\\User Data\\Profile 2").c_str(), nullptr);
    Create(store, kChromium, {Chrome(1, ".linkedin.com", "li_at"), Chrome(2, ".doubleclick.net", "IDE")});
    Create(other, kChromium, {Chrome(1, ".dropbox.com", "t")});
    const BrowserTime visited = DaysAgo(NowTicks(), 3);
    {
        ChromiumHistory h(root + L"\\User Data\\Default\\History");
        h.Visit("https://www.linkedin.com/feed/", visited, kTyped | kVisit);
    }
    // The day of the visit as the user reads it, and in UTC.
    const ULARGE_INTEGER ticks{.QuadPart = visited.Ticks()};
    const FILETIME ft{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc{}, local{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    char day[16], iso[16];
    snprintf(day, sizeof day, "%04u-%02u-%02u", local.wYear, local.wMonth, local.wDay);
    snprintf(iso, sizeof iso, "%04u-%02u-%02uT", utc.wYear, utc.wMonth, utc.wDay);
    const std::wstring folder = L" --folder \"" + Dir(program) + L"\"";
    const std::string linkedin = Utf8(L"Cookie \"" + store + L"\" (.linkedin.com)"),
                      dropbox = Utf8(L"Cookie \"" + other + L"\" (.dropbox.com)");

    Result r = RunKvClean(L"--remove" + folder);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("Left\t" + linkedin + "\tlinkedin.com was visited as a site in this profile on " +
                            day + ": its cookies are the user's log-in there\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Left\t" + dropbox +
                            "\tthe profile keeps no history, and dropbox.com is a site people log into\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("KVClean: 2 objects left on purpose"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(Utf8(L"Removed\tCookie \"" + store + L"\" (.doubleclick.net)")),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Lines(r.output, "Removed\t").size(), 1u) << r.output;
    {
        Database d(store), o(other);
        EXPECT_EQ(d.Rows("SELECT host_key FROM cookies"),
                  std::vector<std::string>{"3:2e6c696e6b6564696e2e636f6d|"});
        EXPECT_EQ(o.Rows("SELECT count(*) FROM cookies"), std::vector<std::string>{"1:31|"});
    }

    Result json = RunKvClean(L"--json" + folder);
    EXPECT_EQ(json.code, 0) << json.output; // what is left is nothing found
    const std::vector<std::string> spared = Lines(json.output, "{\"type\":\"spared\"");
    ASSERT_EQ(spared.size(), 2u) << json.output;
    const std::string& first = spared[0].find("linkedin") != std::string::npos ? spared[0] : spared[1];
    EXPECT_NE(first.find("\"pest_id\":501,\"site\":\"linkedin.com\",\"reason\":\"visited\",\"visited\":\"" +
                         std::string(iso)),
              std::string::npos)
        << first;
    const std::string& second = &first == &spared[0] ? spared[1] : spared[0];
    EXPECT_NE(second.find("\"site\":\"dropbox.com\",\"reason\":\"no_history\",\"visited\":\"\""),
              std::string::npos)
        << second;
    const std::vector<std::string> summary = Lines(json.output, "{\"type\":\"summary\"");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("\"detections\":0,\"not_examined\":0,\"spared\":2"), std::string::npos)
        << summary[0];

    ASSERT_TRUE(CopyFileW((testing_support::SourceFolder() + L"res\\res.de.ini").c_str(),
                          (Dir(program) + L"\\res.ini").c_str(), FALSE));
    Result german = RunKvClean(folder);
    EXPECT_NE(german.output.find("Belassen\t" + dropbox + "\tdas Profil f\xC3\xBChrt keinen Verlauf"),
              std::string::npos)
        << german.output;
}

// A set too large to be checked whole at load is checked a block at a time as lookups read it. A lookup
// that meets a damaged block must not leave the scan clean: the step fails with the block named, KVClean
// ends with an error, and the next initialisation refuses the set with the reason.
TEST(KvClean, ADamagedBlockOfALargeSetFailsTheScanAndIsRefusedAfterwards) {
    TempFolder program, tree;
    const std::string sample = "the sample whose table entry is damaged";
    std::string source =
        "version = 1\n[pest 401]\nname = Damaged Sample\nhash = " + std::to_string(sample.size()) + " " +
        Sha256Hex(sample) + "\n";
    // 300,000 more signatures (12 MB of table, over the size checked at load), in pests of 1,000.
    std::uint64_t x = 88172645463325252ull;
    for (int pest = 0; pest < 300; ++pest) {
        source += "[pest " + std::to_string(1000 + pest) + "]\nname = Decoy " + std::to_string(pest) + "\n";
        for (int i = 0; i < 1000; ++i) {
            std::string hex;
            for (int part = 0; part < 4; ++part) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                char buf[17];
                snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(x));
                hex += buf;
            }
            source += "hash = " + std::to_string(100000 + x % 5000000) + " " + hex + "\n";
        }
    }
    WriteDefinitions(Dir(program), source);
    const std::wstring kvfile = Dir(program) + L"\\kvfile.dat";
    std::string bytes = ReadBytes(kvfile);
    ASSERT_GT(bytes.size(), kv::kVerifyAtLoadBytes);
    const kv::Digest digest = kv::Sha256::Of(sample.data(), sample.size());
    // The table follows the head (whose directory may hold the same key as a block's first).
    const size_t entry =
        bytes.rfind(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
    ASSERT_NE(entry, std::string::npos);
    bytes[entry + 5] ^= 0x01;
    WriteBytes(kvfile, bytes);
    WriteBytes(Dir(tree) + L"\\sample.bin", sample);

    const std::wstring args = L"--folder \"" + Dir(program) + L"\" \"" + Dir(tree) + L"\"";
    for (int run = 0; run < 2; ++run) { // every run, not only the first
        Result r = RunKvClean(args);
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_NE(r.output.find("kvfile.dat: signature block "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("is damaged"), std::string::npos) << r.output;
    }

    // In the engine: the scanner initialises (the block is not read yet), the scan fails with the reason,
    // and a scanner initialised afterwards refuses the set.
    kvw::Bstr dir(Dir(program) + L"\\"), path(Dir(tree));
    RecordingCallback cb; // outlives the scanner that calls it
    auto scanner = Create<IScanner>(CLSID_Scanner);
    ASSERT_NO_FATAL_FAILURE(InitializeScanner(scanner.Get(), Dir(program), cb));
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(CallSlot(scanner.Get(), 9, path.Get(), VARIANT_BOOL(VARIANT_TRUE), &done)));
    EXPECT_NE(LastReason().find(L"kvfile.dat: signature block "), std::wstring::npos);
    EXPECT_EQ(cb.completes, 0) << "the step does not end as complete";
    EXPECT_TRUE(cb.detections.empty());

    auto next = Create<IScanner>(CLSID_Scanner);
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(CallSlot(next.Get(), 20, dir.Get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    const std::wstring reason = LastReason();
    EXPECT_NE(reason.find(L"kvfile.dat: signature block "), std::wstring::npos) << Utf8(reason);
}

// The objects a scan could not examine go, one by one with their reason, to the object a caller gives the
// scanner (IScanNotesTarget), whatever its callback; given back (null), the scanner holds it no more.
class CountedNotes final : public IScanNotes {
public:
    std::vector<std::pair<std::wstring, std::wstring>> notes;
    LONG references = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = iid == IID_IUnknown || iid == __uuidof(IScanNotes) ? static_cast<IScanNotes*>(this) : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE ObjectNotExamined(BSTR location, BSTR reason) override {
        notes.emplace_back(location ? location : L"", reason ? reason : L"");
        return S_OK;
    }
};

TEST(ScanNotesTarget, TellsTheCallersObjectEachObjectNotExaminedAndLetsItGo) {
    Samples s;
    TempFolder tree;
    const std::wstring held = Dir(tree) + L"\\held.bin";
    WriteBytes(held, std::string(s.contents[0].size(), 'x'));
    kvw::UniqueFile lock(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    RecordingCallback cb;
    CountedNotes given;
    {
        auto scanner = Create<IScanner>(CLSID_Scanner);
        ASSERT_NO_FATAL_FAILURE(InitializeScanner(scanner.Get(), Dir(s.program), cb));
        ComPtr<IScanNotesTarget> target;
        ASSERT_EQ(scanner.As(&target), S_OK);
        ASSERT_EQ(target->SetScanNotes(&given), S_OK);
        kvw::Bstr path(Dir(tree));
        VARIANT_BOOL done = VARIANT_FALSE;
        ASSERT_EQ(CallSlot(scanner.Get(), 9, path.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
        ASSERT_EQ(given.notes.size(), 1u);
        EXPECT_EQ(given.notes[0].first, L"File \"" + held + L"\"");
        EXPECT_FALSE(given.notes[0].second.empty());
        EXPECT_GT(given.references, 1);
        ASSERT_EQ(target->SetScanNotes(nullptr), S_OK);
        EXPECT_EQ(given.references, 1) << "the scanner holds the notes no more";
        ASSERT_EQ(CallSlot(scanner.Get(), 9, path.Get(), VARIANT_BOOL(VARIANT_TRUE), &done), S_OK);
        EXPECT_EQ(given.notes.size(), 1u);
    }
    EXPECT_EQ(given.references, 1);
}

// Every scan, removal and restore of KVClean is in the history of its program folder, in order, with its
// kind, counts and objects; --history shows them one a line (or one JSON object each), --since leaves out
// what came before the date, and a date that is none is refused.
TEST(KvClean, RecordsWhatItDoesAndShowsTheHistory) {
    Samples s;
    TempFolder tree;
    const std::wstring first = Dir(tree) + L"\\a.bin", second = Dir(tree) + L"\\b.bin";
    WriteBytes(first, s.contents[0]);
    WriteBytes(second, s.contents[1]);
    const std::wstring path = L"\"" + Dir(tree) + L"\"";
    ASSERT_EQ(RunKvClean(s.folder + path).code, 1);
    ASSERT_EQ(RunKvClean(L"--remove" + s.folder + path).code, 1);
    ASSERT_EQ(RunKvClean(L"--restore" + s.folder).code, 0);
    ASSERT_EQ(RunKvClean(L"--scheduled" + s.folder + path).code, 1);

    Result json = RunKvClean(L"--history --json" + s.folder);
    EXPECT_EQ(json.code, 0) << json.output;
    const std::vector<std::string> records = Lines(json.output, "{\"type\":\"record\"");
    ASSERT_EQ(records.size(), 5u) << json.output;
    const char* kinds[] = {"path", "path", "removal", "restore", "scheduled"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_NE(records[i].find(std::string("\"kind\":\"") + kinds[i] + "\""), std::string::npos) << records[i];
        EXPECT_NE(records[i].find("\"time\":\"20"), std::string::npos) << records[i];
        EXPECT_NE(records[i].find("\"origin\":\"KVClean\""), std::string::npos) << records[i];
    }
    EXPECT_NE(records[0].find("\"found\":2,"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("\"outcome\":\"completed\""), std::string::npos) << records[0];
    EXPECT_NE(records[0].find(kv::JsonString(L"File \"" + first + L"\"")), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("\"name\":\"Cli Sample\""), std::string::npos) << records[0];
    EXPECT_NE(records[2].find("\"removed\":2,"), std::string::npos) << records[2];
    EXPECT_NE(records[2].find("\"not_removed\":0,"), std::string::npos) << records[2];
    EXPECT_NE(records[3].find("\"restored\":1,"), std::string::npos) << records[3];
    EXPECT_NE(records[4].find("\"subject\":\"quick"), std::string::npos) << records[4];

    // In words: one line a record, newest last, the objects on it.
    Result text = RunKvClean(L"--history" + s.folder);
    EXPECT_EQ(text.code, 0) << text.output;
    EXPECT_NE(text.output.find("Removal\tCompleted\t2 objects removed\t"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find(Utf8(L"Removed: File \"" + second + L"\" (Second Pest)")), std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("Scheduled scan\tCompleted\t2 objects found"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("KVClean: 5 records"), std::string::npos) << text.output;

    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t today[16], tomorrow[16];
    swprintf(today, 16, L"%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
    swprintf(tomorrow, 16, L"%04u-12-31", now.wYear + 1u);
    EXPECT_EQ(Lines(RunKvClean(L"--history --json --since " + std::wstring(today) + s.folder).output,
                    "{\"type\":\"record\"").size(),
              5u);
    Result none = RunKvClean(L"--history --since " + std::wstring(tomorrow) + s.folder);
    EXPECT_EQ(none.code, 0) << none.output;
    EXPECT_NE(none.output.find("KVClean: 0 records"), std::string::npos) << none.output;
    for (const wchar_t* bad : {L"--history --since 2026-13-01", L"--history --since yesterday",
                               L"--history --remove", L"--history --schedule off"}) {
        Result refused = RunKvClean(bad + s.folder);
        EXPECT_EQ(refused.code, 2) << Utf8(bad) << "\n" << refused.output;
    }
}

// A history file cut off in the middle of its last record (a writer killed) shows every record before it,
// and the next record is appended after them.
TEST(KvClean, AHistoryCutOffShowsWhatCameBefore) {
    Samples s;
    TempFolder tree;
    WriteBytes(Dir(tree) + L"\\a.bin", s.contents[2]);
    const std::wstring path = L"\"" + Dir(tree) + L"\"";
    ASSERT_EQ(RunKvClean(s.folder + path).code, 1);
    ASSERT_EQ(RunKvClean(s.folder + path).code, 1);
    const std::wstring file = Dir(s.program) + L"\\History\\" + kv::HistoryFileName(1);
    std::string bytes = ReadBytes(file);
    ASSERT_FALSE(bytes.empty());
    WriteBytes(file, bytes.substr(0, bytes.size() - 7));
    EXPECT_EQ(Lines(RunKvClean(L"--history --json" + s.folder).output, "{\"type\":\"record\"").size(), 1u);
    ASSERT_EQ(RunKvClean(s.folder + path).code, 1);
    Result after = RunKvClean(L"--history --json" + s.folder);
    EXPECT_EQ(Lines(after.output, "{\"type\":\"record\"").size(), 2u) << after.output;
    EXPECT_EQ(after.output.find("damaged"), std::string::npos) << after.output;
}

// What the history and the Task Scheduler could not do is said in the installed language, with the
// system's code: a record that cannot be written (a file where the history's folder belongs), a history
// file that cannot be read (another program holds it), and a task the Task Scheduler refuses (a folder
// where its file belongs).
TEST(KvClean, SaysTheHistorysAndTheTaskSchedulersFailuresInTheInstalledLanguage) {
    const std::wstring taskFolder = L"C:\\windows\\system32\\tasks\\Tervo Brisko Scoutra";
    const std::wstring taskFile = taskFolder + L"\\" + kvw::ScheduledTaskName();
    struct Case {
        const wchar_t* languageFile;
        std::vector<std::string> present, absent;
    } cases[] = {
        {L"res.ini",
         {"KVClean: the history could not be written: cannot take the history's lock ",
          "KVClean: cannot read ", "KVClean: the scheduled scan was not set: the Task Scheduler refused the task: "},
         {}},
        {L"res.de.ini",
         {"KVClean: der Verlauf konnte nicht geschrieben werden: die Sperre des Verlaufs ",
          "KVClean: kann nicht gelesen werden: ", "Die Datei wird von einem anderen Prozess verwendet",
          "KVClean: die geplante Suche wurde nicht eingerichtet: die Aufgabenplanung hat die Aufgabe abgelehnt: "},
         {"cannot ", "Cannot ", "could not", "Task Scheduler", "refused", "the history", "error "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.languageFile));
        Samples s;
        ASSERT_TRUE(CopyFileW((testing_support::SourceFolder() + L"res\\" + c.languageFile).c_str(),
                              (s.program.Path() + L"res.ini").c_str(), FALSE));
        TempFolder tree;
        WriteBytes(Dir(tree) + L"\\a.bin", s.contents[0]);
        const std::wstring history = Dir(s.program) + L"\\History";
        WriteBytes(history, "a file where the history's folder belongs");
        Result scan = RunKvClean(s.folder + L"\"" + Dir(tree) + L"\"");
        EXPECT_EQ(scan.code, 1) << scan.output;

        ASSERT_TRUE(DeleteFileW(history.c_str()) && CreateDirectoryW(history.c_str(), nullptr));
        const std::wstring file = history + L"\\" + kv::HistoryFileName(1);
        WriteBytes(file, "held");
        kvw::UniqueFile held(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        Result read = RunKvClean(L"--history" + s.folder);
        EXPECT_EQ(read.code, 2) << read.output;
        held.Reset();

        CreateDirectoryW(taskFolder.c_str(), nullptr);
        ASSERT_TRUE(CreateDirectoryW(taskFile.c_str(), nullptr));
        Result schedule = RunKvClean(L"--schedule daily 10:00" + s.folder);
        RemoveDirectoryW(taskFile.c_str());
        EXPECT_EQ(schedule.code, 2) << schedule.output;

        const std::string said = scan.output + read.output + schedule.output;
        for (const std::string& words : c.present)
            EXPECT_NE(said.find(words), std::string::npos) << words << "\n" << said;
        for (const std::string& words : c.absent)
            EXPECT_EQ(said.find(words), std::string::npos) << words << "\n" << said;
    }
}

// --schedule registers the scan with the Task Scheduler: a task in the product's folder, with the XML that
// runs KVClean.exe of the program folder with the scheduled switch at the time and day set. What the Task
// Scheduler did not keep of it is said, and fails the command (this Wine keeps the task's settings, but
// neither its trigger nor its command, and runs no task by itself). The program's check finds the task as
// registered, changed behind its back, or gone; off deletes it. The task's command line, run as the Task
// Scheduler would run it, scans and records the scan as scheduled.
TEST(KvClean, SchedulesTheScanWithTheTaskScheduler) {
    Samples s;
    const base::win::ComApartment com;
    const std::wstring program = Dir(s.program) + L"\\";
    const std::wstring options = kvw::kProductOptionsKey, schedule = kvw::ScheduleKeyOf(options);
    const std::wstring taskFile = L"C:\\windows\\system32\\tasks\\Tervo Brisko Scoutra\\" + kvw::ScheduledTaskName();
    Result set = RunKvClean(L"--schedule weekly tue 20:30 --full --remove --json" + s.folder);
    EXPECT_NE(set.output.find("\"task\":\"\\\\Tervo Brisko Scoutra\\\\Scheduled scan S-1-5-"), std::string::npos)
        << set.output;
    EXPECT_NE(set.output.find("Every Tuesday at 20:30: full scan, removing what is found"), std::string::npos)
        << set.output;
    // Whatever the Task Scheduler did not keep is said, and is an error.
    const bool kept = set.output.find("\"differences\":[]") != std::string::npos;
    EXPECT_EQ(set.code, kept ? 0 : 2) << set.output;
    EXPECT_EQ(set.output.find("otherwise than it was given") == std::string::npos, kept) << set.output;
    // Registered where the product's tasks go, with its settings.
    ASSERT_TRUE(Exists(taskFile));
    kvw::TaskFailure error;
    const std::wstring keptXml = kvw::RegisteredTaskXml(error);
    EXPECT_NE(keptXml.find(L"<StartWhenAvailable>true</StartWhenAvailable>"), std::wstring::npos) << Utf8(keptXml);
    EXPECT_NE(keptXml.find(L"<Author>Tervo Brisko Scoutra</Author>"), std::wstring::npos)
        << Utf8(kvw::HistoryWords().Failure(error));
    const kvw::ScheduleSetting setting = kvw::ReadScheduleSetting(options);
    EXPECT_EQ(setting.schedule, (kv::ScanSchedule{kv::ScheduleFrequency::Weekly, 2, 20, 30, true, true}));
    EXPECT_EQ(kvw::CheckScheduledScan(program, options).state, kvw::ScheduleCheck::State::AsSet);

    // Set otherwise than the task that is there: changed.
    const DWORD later = 21 * 60;
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, schedule.c_str(), L"Time", REG_DWORD, &later, sizeof later),
              ERROR_SUCCESS);
    SetRegString(schedule, L"TaskXmlSha256", L"0");
    const kvw::ScheduleCheck changed = kvw::CheckScheduledScan(program, options);
    EXPECT_EQ(changed.state, kvw::ScheduleCheck::State::Changed);
    EXPECT_FALSE(changed.differences.empty());

    // The task the program gives for a daily quick scan, and its command line run as the Task Scheduler
    // starts it: from the program folder, which holds KVClean.exe.
    const kvw::ScheduleResult daily = kvw::SetScheduledScan(
        program, options, kv::ScanSchedule{kv::ScheduleFrequency::Daily, 1, 6, 5, false, false}, L"daily");
    ASSERT_TRUE(daily.done) << Utf8(kvw::HistoryWords().Failure(daily.failure));
    kv::TaskFacts facts;
    std::string parseError;
    ASSERT_TRUE(kv::ReadTaskXml(daily.xml, facts, parseError)) << parseError;
    ASSERT_EQ(facts.triggers.size(), 1u);
    EXPECT_EQ(facts.triggers[0].kind, L"CalendarTrigger");
    EXPECT_TRUE(facts.triggers[0].byDay);
    EXPECT_NE(facts.triggers[0].startBoundary.find(L"T06:05:00"), std::wstring::npos);
    ASSERT_EQ(facts.actions.size(), 1u);
    const kv::TaskAction& exec = facts.actions[0];
    EXPECT_EQ(exec.command, program + L"KVClean.exe");
    EXPECT_EQ(exec.arguments, L"--scheduled");
    EXPECT_EQ(exec.workingDirectory + L"\\", program);
    EXPECT_NE(daily.xml.find(L"<LogonType>InteractiveToken</LogonType>"), std::wstring::npos);
    EXPECT_NE(daily.xml.find(L"<StartWhenAvailable>true</StartWhenAvailable>"), std::wstring::npos);
    ASSERT_TRUE(CopyFileW((StageFolder() + L"KVClean.exe").c_str(), exec.command.c_str(), FALSE));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + exec.command + L"\" " + exec.arguments;
    ASSERT_TRUE(CreateProcessW(exec.command.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                               nullptr, exec.workingDirectory.c_str(), &si, &pi));
    kvw::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_TRUE(code == 0 || code == 3) << code;
    const kvw::HistoryContents history = kvw::ReadHistory(program);
    ASSERT_EQ(history.records.size(), 1u);
    EXPECT_EQ(history.records[0].kind, kv::HistoryKind::Scheduled);
    EXPECT_EQ(history.records[0].subject, L"quick");
    EXPECT_GT(history.records[0].examined, 0u);

    // Gone behind its back: missing. Off: no task, nothing to check.
    ASSERT_TRUE(DeleteFileW(taskFile.c_str()));
    EXPECT_EQ(kvw::CheckScheduledScan(program, options).state, kvw::ScheduleCheck::State::Missing);
    Result off = RunKvClean(L"--schedule off" + s.folder);
    EXPECT_EQ(off.code, 0) << off.output;
    EXPECT_TRUE(kvw::RegisteredTaskXml(error).empty());
    EXPECT_EQ(kvw::CheckScheduledScan(program, options).state, kvw::ScheduleCheck::State::Off);
    for (const wchar_t* bad : {L"--schedule weekly 20:00", L"--schedule hourly", L"--schedule daily 25:00",
                               L"--schedule daily --scheduled", L"--schedule"}) {
        Result refused = RunKvClean(bad + s.folder);
        EXPECT_EQ(refused.code, 2) << Utf8(bad) << "\n" << refused.output;
    }
}

} // namespace
} // namespace kvtest
