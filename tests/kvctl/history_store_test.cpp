// The history's files as the program and KVClean write them: appends, new files and the oldest going past
// the bound, a record cut off at the end, damage and links left alone, the writers' lock.
#include "tests/kvctl/fixture.h"

#include "kvctl/core/history.h"
#include "kvctl/shared/history_store.h"
#include "kvctl/shared/history_words.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kvtest {
namespace {

kv::HistoryRecord Record(int n) {
    kv::HistoryRecord r = kvw::NewHistoryRecord(kv::HistoryKind::Quick, L"test");
    r.subject = L"record " + std::to_wstring(n) + std::wstring(40, L'.');
    r.Add(kv::HistoryRole::Found, n, L"Pest", L"File \"C:\\" + std::to_wstring(n) + L"\"");
    return r;
}

std::vector<std::wstring> Subjects(const std::wstring& program) {
    std::vector<std::wstring> subjects;
    for (auto& r : kvw::ReadHistory(program).records)
        subjects.push_back(r.subject.substr(0, r.subject.find(L'.')));
    return subjects;
}

std::vector<std::wstring> Expected(int from, int to) {
    std::vector<std::wstring> subjects;
    for (int n = from; n <= to; ++n)
        subjects.push_back(L"record " + std::to_wstring(n));
    return subjects;
}

std::vector<std::wstring> Files(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW((folder + L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
        if (found.cFileName[0] != L'.') names.push_back(found.cFileName);
    while (FindNextFileW(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

kvw::HistoryLimits RecordsAFile(int records, int files) {
    return {records * kv::EncodeHistoryRecord(Record(10)).size() + 10, static_cast<std::size_t>(files)};
}

TEST(HistoryStore, RecordsGoToNewFilesAndTheOldestGoPastTheBound) {
    TempFolder program;
    const auto limits = RecordsAFile(3, 3);
    kvw::HistoryFailure error;
    for (int n = 10; n < 30; ++n)
        ASSERT_TRUE(kvw::AppendHistory(program.Path(), Record(n), error, limits)) << Utf8(kvw::HistoryWords().Failure(error));
    // 20 records, three a file, three files kept: the last 2 of the 7th file and the 6 before them.
    EXPECT_EQ(Subjects(program.Path()), Expected(22, 29));
    const std::wstring folder = kvw::HistoryFolderOf(program.Path());
    EXPECT_EQ(Files(folder), (std::vector<std::wstring>{L"history-00000005.kvh", L"history-00000006.kvh",
                                                        L"history-00000007.kvh"}));
    // Nothing but the files is left behind: the lock went with its writer.
    const auto contents = kvw::ReadHistory(program.Path());
    EXPECT_TRUE(contents.problems.empty());
    EXPECT_EQ(contents.damagedBytes, 0u);
    // A record read back is the record written.
    const kv::HistoryRecord last = Record(30);
    ASSERT_TRUE(kvw::AppendHistory(program.Path(), last, error, limits)) << Utf8(kvw::HistoryWords().Failure(error));
    EXPECT_EQ(kvw::ReadHistory(program.Path()).records.back(), last);
}

TEST(HistoryStore, ARecordCutOffIsCutAwayAndDamageAndLinksAreLeftAlone) {
    TempFolder program, outside;
    const auto limits = RecordsAFile(8, 8);
    kvw::HistoryFailure error;
    for (int n = 1; n <= 2; ++n)
        ASSERT_TRUE(kvw::AppendHistory(program.Path(), Record(n), error, limits)) << Utf8(kvw::HistoryWords().Failure(error));
    const std::wstring folder = kvw::HistoryFolderOf(program.Path());
    const std::wstring first = folder + kv::HistoryFileName(1);
    const std::string whole = ReadBytes(first);
    const auto frame = [](int n) { return kv::EncodeHistoryRecord(Record(n)).size(); };

    // Cut off by the end of its writer: the records before it are read, and the next append cuts it.
    WriteBytes(first, whole + kv::EncodeHistoryRecord(Record(99)).substr(0, 50));
    EXPECT_EQ(Subjects(program.Path()), Expected(1, 2));
    ASSERT_TRUE(kvw::AppendHistory(program.Path(), Record(3), error, limits)) << Utf8(kvw::HistoryWords().Failure(error));
    EXPECT_EQ(Subjects(program.Path()), Expected(1, 3));
    EXPECT_EQ(ReadBytes(first).size(), whole.size() + frame(3));
    EXPECT_EQ(ReadBytes(first).substr(0, whole.size()), whole);
    EXPECT_EQ(kvw::ReadHistory(program.Path()).damagedBytes, 0u);

    // Damage before the end costs its record and is never written again; the file goes on.
    std::string damaged = ReadBytes(first);
    damaged[frame(1) / 2] ^= 0x55;
    WriteBytes(first, damaged);
    ASSERT_TRUE(kvw::AppendHistory(program.Path(), Record(4), error, limits)) << Utf8(kvw::HistoryWords().Failure(error));
    EXPECT_EQ(ReadBytes(first).substr(0, damaged.size()), damaged);
    EXPECT_EQ(Subjects(program.Path()), Expected(2, 4));
    EXPECT_EQ(kvw::ReadHistory(program.Path()).damagedBytes, frame(1));

    // Bytes at the end that are no record cut off: the file is left as it is, the record begins the next.
    const std::string trailing = ReadBytes(first) + "not a record of the history";
    WriteBytes(first, trailing);
    ASSERT_TRUE(kvw::AppendHistory(program.Path(), Record(5), error, limits)) << Utf8(kvw::HistoryWords().Failure(error));
    EXPECT_EQ(ReadBytes(first), trailing);
    EXPECT_EQ(Subjects(program.Path()), Expected(2, 5));

    // The newest file a link to a file elsewhere: never written through, nor read.
    const std::wstring second = folder + kv::HistoryFileName(2), target = Dir(outside) + L"\\target.kvh";
    WriteBytes(target, ReadBytes(second));
    ASSERT_TRUE(DeleteFileW(second.c_str()));
    MakeHostLink(second, target);
    const std::string before = ReadBytes(target);
    ASSERT_TRUE(kvw::AppendHistory(program.Path(), Record(6), error, limits)) << Utf8(kvw::HistoryWords().Failure(error));
    EXPECT_EQ(ReadBytes(target), before);
    EXPECT_TRUE(testing_support::FileExists(folder + kv::HistoryFileName(3)));
    const auto contents = kvw::ReadHistory(program.Path());
    ASSERT_EQ(contents.problems.size(), 1u);
    EXPECT_NE(contents.problems[0].path.find(kv::HistoryFileName(2)), std::wstring::npos);
    EXPECT_EQ(Subjects(program.Path()), (std::vector<std::wstring>{L"record 2", L"record 3", L"record 4", L"record 6"}));
}

TEST(HistoryStore, WritersTakeTurnsAndAHeldLockIsReported) {
    TempFolder program;
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                kvw::HistoryFailure error;
                if (!kvw::AppendHistory(program.Path(), Record(t * 100 + i), error, RecordsAFile(3, 100)))
                    ++failures;
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(kvw::ReadHistory(program.Path()).records.size(), 100u);

    // Held by another writer past the wait: said, and nothing written.
    const std::wstring lock = kvw::HistoryFolderOf(program.Path()) + L"~history.lock";
    HANDLE held = CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    kvw::HistoryFailure error;
    EXPECT_FALSE(kvw::AppendHistory(program.Path(), Record(1), error, {}, 200));
    EXPECT_EQ(error.step, kvw::HistoryFailure::Step::TakeLock);
    EXPECT_NE(error.path.find(L"~history.lock"), std::wstring::npos) << Utf8(error.path);
    CloseHandle(held);
    EXPECT_EQ(kvw::ReadHistory(program.Path()).records.size(), 100u);
}

} // namespace
} // namespace kvtest
