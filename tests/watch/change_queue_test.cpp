// The watch's gathering of changes, on ticks of the test's own: when a burst has settled, a trickle that
// never stops, and many entries of one folder as one scan of it.
#include "watch/change_queue.h"

#include <gtest/gtest.h>

namespace {

using watch::ChangeQueue;
using watch::ObjectKind;

TEST(ChangeQueue, ABurstSettlesAfterItsQuietTimeATrickleAtItsCap) {
    ChangeQueue queue({500, 5000, 64});
    EXPECT_EQ(queue.NextSettle(0), INFINITE) << "nothing pending: the watch sleeps";
    // A file written again and again: one object, settled 500 ms after its last change.
    for (DWORD t = 0; t <= 300; t += 100) queue.AddEntry(L"C:\\D", L"C:\\D\\a.txt", t == 0, t, 0);
    EXPECT_EQ(queue.NextSettle(300), 500u);
    EXPECT_TRUE(queue.TakeSettled(799).empty());
    auto settled = queue.TakeSettled(800);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].path, L"C:\\D\\a.txt");
    EXPECT_TRUE(settled[0].added);

    // A log written every 100 ms without end is still scanned, 5 s after it began.
    DWORD t = 10000;
    for (; t < 14900; t += 100) {
        queue.AddRegistry(t);
        ASSERT_TRUE(queue.TakeSettled(t).empty()) << t;
    }
    queue.AddRegistry(t);
    EXPECT_EQ(queue.NextSettle(t), 100u);
    settled = queue.TakeSettled(t + 100);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].kind, ObjectKind::Registry);
    EXPECT_TRUE(queue.Empty());
}

TEST(ChangeQueue, ManyEntriesOfOneFolderAreTheFolder) {
    ChangeQueue queue({500, 5000, 64});
    const std::uint64_t second = 10000000;
    for (int i = 0; i < 64; ++i)
        queue.AddEntry(L"C:\\Downloads", L"C:\\Downloads\\f" + std::to_wstring(i), true, 1000 + i, 100 * second);
    queue.AddEntry(L"C:\\Other", L"C:\\Other\\x", true, 1100, 100 * second);
    EXPECT_EQ(queue.Size(), 65u) << "64 entries are still each their own";
    queue.AddEntry(L"C:\\Downloads", L"C:\\Downloads\\f64", true, 1200, 100 * second);
    queue.AddEntry(L"c:\\downloads", L"C:\\Downloads\\f65", true, 1300, 100 * second);
    const auto settled = queue.TakeSettled(1800);
    ASSERT_EQ(settled.size(), 2u);
    // In the order the changes began: the folder's burst before the other folder's entry.
    EXPECT_EQ(settled[0].kind, ObjectKind::Folder);
    EXPECT_EQ(settled[0].path, L"C:\\Downloads");
    EXPECT_LT(settled[0].since, 100 * second - second) << "folders written a little before the burst count";
    EXPECT_EQ(settled[1].path, L"C:\\Other\\x");
    EXPECT_TRUE(queue.TakeSettled(10000, true).empty());
}

} // namespace
