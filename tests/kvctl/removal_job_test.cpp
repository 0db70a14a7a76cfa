// The quarantine's one removal call: each outcome with its reason, no entry left where a removal changed
// nothing, and one session for the removals of one scan.
#include "tests/kvctl/fixture.h"

#include "kvctl/quarantine/quarantine_removal.h"
#include "kvctl/quarantine/quarantine_store.h"

#include "base/win/unique.h"

namespace kvtest {
namespace {

using kvw::RemovalJob;
using kvw::RemovalOutcome;
using Entries = std::vector<std::pair<std::int32_t, std::wstring>>;

class RemovalJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteDefinitions(Dir(program_), "version = 1\n[pest 201]\nname = A\n[pest 202]\nname = B\n");
        job_ = RemovalJob::Open(Dir(program_) + L"\\");
        ASSERT_TRUE(job_);
    }

    std::wstring File(const wchar_t* name, const std::string& content = "content") {
        const std::wstring path = Dir(tree_) + L"\\" + name;
        WriteBytes(path, content);
        return path;
    }
    static std::wstring At(const std::wstring& path) { return L"File \"" + path + L"\""; }

    // What a session file holds, read as a restore reads it.
    static Entries EntriesOf(const std::wstring& session) {
        std::vector<kv::QuarantinedEntry> read;
        std::wstring error;
        EXPECT_TRUE(kvw::ReadSession(session, read, error)) << Utf8(error);
        Entries entries;
        for (const auto& e : read)
            entries.emplace_back(e.pestId, e.location);
        return entries;
    }
    std::size_t SessionCount() const { return kvw::ListSessions(Dir(program_) + L"\\").size(); }

    TempFolder program_, tree_;
    std::unique_ptr<RemovalJob> job_;
};

TEST_F(RemovalJobTest, AnswersEachRequestWithItsOutcomeAndReason) {
    const std::wstring file = File(L"a.exe");
    struct Case {
        std::int32_t pest;
        std::wstring location;
        RemovalOutcome outcome;
        std::wstring reason; // a part of it
    } const cases[] = {
        {201, L"nowhere", RemovalOutcome::Invalid, L"\"nowhere\" is not a location"},
        {999, At(file), RemovalOutcome::Invalid, L"The definitions know no pest 999"},
        {201, At(Dir(tree_) + L"\\missing.exe"), RemovalOutcome::Refused, L"missing.exe"},
        {201, At(file), RemovalOutcome::Removed, L""},
    };
    for (const Case& c : cases) {
        const kvw::RemovalResult r = job_->Remove(c.pest, c.location);
        EXPECT_EQ(r.outcome, c.outcome) << Utf8(c.location) << ": " << Utf8(r.reason);
        if (c.reason.empty())
            EXPECT_TRUE(r.reason.empty()) << Utf8(r.reason);
        else
            EXPECT_NE(r.reason.find(c.reason), std::wstring::npos) << Utf8(r.reason);
    }
    EXPECT_FALSE(Exists(file));
    ASSERT_FALSE(job_->Session().empty());
    EXPECT_EQ(EntriesOf(job_->Session()), (Entries{{201, At(file)}})) << "only the removal wrote an entry";
}

// Captured, but its deletion refused with the file still in place (a program holds it open without letting
// it be deleted): the entry goes again, and a session it alone started with it.
TEST_F(RemovalJobTest, ARefusedDeletionLeavesNoEntry) {
    const std::wstring held = File(L"held.exe", "held"), kept = File(L"kept.exe");
    auto removeHeld = [&] {
        kvw::UniqueFile holder(
            CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(holder);
        return job_->Remove(202, At(held));
    };
    kvw::RemovalResult r = removeHeld();
    EXPECT_EQ(r.outcome, RemovalOutcome::Refused);
    EXPECT_NE(r.reason.find(held), std::wstring::npos) << Utf8(r.reason);
    EXPECT_TRUE(job_->Session().empty());
    EXPECT_EQ(SessionCount(), 0u);

    ASSERT_TRUE(job_->Remove(201, At(kept)).Removed());
    r = removeHeld();
    EXPECT_EQ(r.outcome, RemovalOutcome::Refused);
    EXPECT_EQ(SessionCount(), 1u);
    EXPECT_EQ(EntriesOf(job_->Session()), (Entries{{201, At(kept)}}));
    EXPECT_EQ(ReadBytes(held), "held");
}

// The removals of one scan share a session; after a new scan the next removal opens another, and what the
// earlier session took no longer counts as taken (a file of a folder it took is refused, not "removed").
TEST_F(RemovalJobTest, ANewScanOpensANewSession) {
    const std::wstring folder = Dir(tree_) + L"\\Toolbar";
    CreateDirectoryW(folder.c_str(), nullptr);
    WriteBytes(folder + L"\\part.dll", "part");
    const std::wstring a = File(L"a.exe"), b = File(L"b.exe");
    ASSERT_TRUE(job_->Remove(201, L"Folder \"" + folder + L"\"").Removed());
    ASSERT_TRUE(job_->Remove(201, At(a)).Removed());
    const std::wstring first = job_->Session();
    EXPECT_TRUE(job_->Remove(202, At(folder + L"\\part.dll")).Removed()) << "taken with its folder";

    job_->NewScan();
    EXPECT_TRUE(job_->Session().empty());
    const kvw::RemovalResult again = job_->Remove(202, At(folder + L"\\part.dll"));
    EXPECT_EQ(again.outcome, RemovalOutcome::Refused) << Utf8(again.reason);
    ASSERT_TRUE(job_->Remove(201, At(b)).Removed());
    const std::wstring second = job_->Session();
    EXPECT_NE(second, first);
    EXPECT_EQ(SessionCount(), 2u);
    EXPECT_EQ(EntriesOf(first), (Entries{{201, L"Folder \"" + folder + L"\""}, {201, At(a)}}));
    EXPECT_EQ(EntriesOf(second), (Entries{{201, At(b)}}));
}

} // namespace
} // namespace kvtest
