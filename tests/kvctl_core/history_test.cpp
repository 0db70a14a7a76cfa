#include "kvctl/core/history.h"

#include <gtest/gtest.h>

#include <string>

namespace {

kv::HistoryRecord Scan(std::uint64_t time, int found) {
    kv::HistoryRecord r;
    r.time = time;
    r.kind = kv::HistoryKind::Quick;
    r.outcome = kv::HistoryOutcome::Incomplete;
    r.origin = L"KVClean";
    r.account = L"user";
    r.examined = 1234;
    for (int i = 0; i < found; ++i)
        r.Add(kv::HistoryRole::Found, 1000 + i, L"Pest", L"File \"C:\\x\\" + std::to_wstring(i) + L"\"");
    r.Add(kv::HistoryRole::NotExamined, 0, L"", L"Cookie \"C:\\Chrome\\Cookies\"", L"in use by the browser");
    return r;
}

TEST(History, RecordsComeBackAsWrittenWithEveryText) {
    kv::HistoryRecord r = Scan(133500000000000000ull, 2);
    // A lone surrogate (a Windows name may hold one), a character beyond the basic plane, an empty text.
    r.subject = std::wstring(L"C:\\a") + wchar_t(0xD800) + L"b\\\U0001F600";
    r.message = L"";
    r.Add(kv::HistoryRole::NotRemoved, -5, L"N\u00e4me", L"RegKey \"HKEY_CURRENT_USER\\x\"", L"denied (5)");
    const std::string bytes = kv::EncodeHistoryRecord(r) + kv::EncodeHistoryRecord(Scan(1, 0));
    const kv::HistoryFile file = kv::ParseHistoryFile(bytes);
    ASSERT_EQ(file.records.size(), 2u);
    EXPECT_EQ(file.records[0], r);
    EXPECT_EQ(file.records[0].Count(kv::HistoryRole::Found), 2u);
    EXPECT_EQ(file.goodEnd, bytes.size());
    EXPECT_FALSE(file.tornTail);
    EXPECT_EQ(file.damagedBytes, 0u);
}

// Every way a last write can be cut short leaves every record before it, and tells the cut frame from
// damage a writer must not cut away.
TEST(History, AFrameCutAnywhereDropsOnlyItself) {
    const std::string first = kv::EncodeHistoryRecord(Scan(10, 1)) + kv::EncodeHistoryRecord(Scan(20, 3));
    const std::string last = kv::EncodeHistoryRecord(Scan(30, 2));
    for (std::size_t cut = 0; cut < last.size(); ++cut) {
        SCOPED_TRACE(cut);
        const kv::HistoryFile file = kv::ParseHistoryFile(first + last.substr(0, cut));
        ASSERT_EQ(file.records.size(), 2u);
        EXPECT_EQ(file.records[1].time, 20u);
        EXPECT_EQ(file.goodEnd, first.size());
        EXPECT_EQ(file.tornTail, cut > 0);
    }
    // Made longer, its bytes never written.
    const kv::HistoryFile zeros = kv::ParseHistoryFile(first + last.substr(0, 12) + std::string(last.size() - 12, '\0'));
    EXPECT_EQ(zeros.records.size(), 2u);
    EXPECT_TRUE(zeros.tornTail);
    // A record appended after the cut frame is found.
    const kv::HistoryFile after = kv::ParseHistoryFile(first + last.substr(0, 40) + last);
    ASSERT_EQ(after.records.size(), 3u);
    EXPECT_EQ(after.goodEnd, first.size() + 40 + last.size());
    EXPECT_FALSE(after.tornTail);
}

TEST(History, DamageCostsOnlyTheDamagedFrameAndIsNoTornTail) {
    std::string bytes = kv::EncodeHistoryRecord(Scan(10, 1));
    const std::size_t second = bytes.size();
    bytes += kv::EncodeHistoryRecord(Scan(20, 3));
    const std::size_t third = bytes.size();
    bytes += kv::EncodeHistoryRecord(Scan(30, 2));
    struct Case {
        const char* what;
        std::size_t at;
    } cases[] = {{"magic", second}, {"length", second + 5}, {"body", second + 40}, {"check", third - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes;
        damaged[c.at] ^= 0x20;
        const kv::HistoryFile file = kv::ParseHistoryFile(damaged);
        ASSERT_EQ(file.records.size(), 2u);
        EXPECT_EQ(file.records[0].time, 10u);
        EXPECT_EQ(file.records[1].time, 30u);
        EXPECT_EQ(file.damagedBytes, third - second);
        EXPECT_FALSE(file.tornTail);
    }
    // Damage at the very end that is no frame cut off (bytes after the last frame that are none).
    const kv::HistoryFile trailing = kv::ParseHistoryFile(bytes + "garbage after the records");
    EXPECT_EQ(trailing.records.size(), 3u);
    EXPECT_FALSE(trailing.tornTail);
}

TEST(History, ARecordKeepsItsCountsWhenItsObjectsOutgrowIt) {
    kv::HistoryRecord r;
    r.kind = kv::HistoryKind::Full;
    const std::wstring location = L"File \"C:\\" + std::wstring(3000, L'x') + L"\"";
    for (int i = 0; i < 5000; ++i)
        r.Add(kv::HistoryRole::Found, i, L"Pest", location);
    EXPECT_EQ(r.Count(kv::HistoryRole::Found), 5000u);
    EXPECT_LT(r.objects.size(), 5000u);
    EXPECT_EQ(r.Unlisted(), 5000u - r.objects.size());
    const std::string frame = kv::EncodeHistoryRecord(r);
    EXPECT_LE(frame.size(), kv::kMaxHistoryRecordBytes + kv::kHistoryFrameHeaderSize + kv::kHistoryFrameCheckSize);
    const kv::HistoryFile file = kv::ParseHistoryFile(frame);
    ASSERT_EQ(file.records.size(), 1u);
    EXPECT_EQ(file.records[0].Count(kv::HistoryRole::Found), 5000u);
    EXPECT_EQ(file.records[0].objects.size(), r.objects.size());
    // A text beyond its bound is cut and marked.
    kv::HistoryRecord longText;
    longText.subject = std::wstring(10000, L'p');
    const auto back = kv::ParseHistoryFile(kv::EncodeHistoryRecord(longText)).records.at(0).subject;
    EXPECT_EQ(back.size(), kv::kMaxHistoryTextUnits);
    EXPECT_EQ(back.back(), L'\u2026');
}

TEST(History, NamesTimesAndJson) {
    std::uint32_t n = 0;
    EXPECT_EQ(kv::HistoryFileName(7), L"history-00000007.kvh");
    EXPECT_TRUE(kv::ParseHistoryFileName(L"HISTORY-123456789.KVH", n));
    EXPECT_EQ(n, 123456789u);
    for (const wchar_t* bad : {L"history-0000007.kvh", L"history-012345678.kvh", L"history-00000007.kvq",
                               L"history-4294967296.kvh", L"history-0000000x.kvh"})
        EXPECT_FALSE(kv::ParseHistoryFileName(bad, n)) << bad;

    std::uint64_t t = 0;
    ASSERT_TRUE(kv::IsoToFileTime("2024-02-29T23:59:58Z", t));
    EXPECT_EQ(kv::FileTimeToIso(t), "2024-02-29T23:59:58Z");
    ASSERT_TRUE(kv::IsoToFileTime("1601-01-01", t));
    EXPECT_EQ(t, 0u);
    ASSERT_TRUE(kv::IsoToFileTime("2026-05-01 08:30", t));
    EXPECT_EQ(kv::FileTimeToIso(t), "2026-05-01T08:30:00Z");
    for (const char* bad : {"2023-02-29", "2024-13-01", "1600-12-31", "2024-01-01T24:00", "2024-1-01", "today"})
        EXPECT_FALSE(kv::IsoToFileTime(bad, t)) << bad;

    for (unsigned k = 1; k <= kv::kLastHistoryKind; ++k)
        EXPECT_EQ(kv::HistoryKindFromName(kv::HistoryKindName(static_cast<kv::HistoryKind>(k))),
                  static_cast<kv::HistoryKind>(k));
    EXPECT_EQ(kv::HistoryKindName(static_cast<kv::HistoryKind>(42)), "kind42");

    kv::HistoryRecord r = Scan(0, 1);
    r.message = L"say \"no\"";
    EXPECT_EQ(kv::HistoryRecordJson(r, L"Quick scan"),
              "{\"time\":\"1601-01-01T00:00:00Z\",\"kind\":\"quick\",\"outcome\":\"incomplete\",\"origin\":\"KVClean\","
              "\"account\":\"user\",\"subject\":\"\",\"message\":\"say \\\"no\\\"\",\"examined\":1234,\"counts\":{"
              "\"found\":1,\"not_examined\":1,\"removed\":0,\"not_removed\":0,\"restored\":0,\"not_restored\":0,"
              "\"allowed\":0,\"not_allowed\":0},\"unlisted\":0,\"objects\":[{\"role\":\"found\",\"pest_id\":1000,"
              "\"name\":\"Pest\",\"location\":\"File \\\"C:\\\\x\\\\0\\\"\",\"reason\":\"\"},{\"role\":\"not_examined\","
              "\"pest_id\":0,\"name\":\"\",\"location\":\"Cookie \\\"C:\\\\Chrome\\\\Cookies\\\"\",\"reason\":\"in use by "
              "the browser\"}],\"summary\":\"Quick scan\"}");
}

} // namespace
