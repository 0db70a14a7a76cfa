/*
 * Checks the update index: its text written by SerializeUpdateIndex and read back by
 * ParseUpdateIndex, the list of files whose installed size or hash differs from it, the refusal of
 * malformed indexes, and the withdrawn families it carries.
 */
#include "kvctl/core/update_index.h"
#include "sample_update_index.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateIndex, RoundTripAndFilesToUpdate) {
    kv::UpdateIndex parsed;
    std::string error;
    ASSERT_TRUE(kv::ParseUpdateIndex("# index\n" + kv::SerializeUpdateIndex(kvtest::SampleUpdateIndex()),
                                     parsed, error))
        << error;
    EXPECT_EQ(parsed.version, 2026121301u);
    ASSERT_EQ(parsed.files.size(), 5u);
    EXPECT_EQ(parsed.files[4].name, "langv5.dat");
    std::map<std::string, kv::InstalledFile> installed;
    for (auto& f : parsed.files)
        installed[f.name] = {f.size, f.sha256};
    EXPECT_TRUE(kv::FilesToUpdate(parsed, installed).empty());
    // One flipped hash bit and one file absent from the installed map are each enough for that
    // file to be listed.
    installed["kvloc.dat"].sha256[0] ^= 1;
    installed.erase("langv5.dat");
    EXPECT_EQ(kv::FilesToUpdate(parsed, installed), (std::vector<std::string>{"kvloc.dat", "langv5.dat"}));
}

TEST(UpdateIndex, RefusesHostileOrIncompleteIndexes) {
    const std::string good = kv::SerializeUpdateIndex(kvtest::SampleUpdateIndex());
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Each must fail with an error: a path in a name, kvctl.dll as a name, a repeated name, format
    // 2, version 0, a listed file left out, an oversized size, junk in the hash, a second entry
    // for a file, an empty or control-character withdrawn line, a statement without a key, and
    // empty text.
    const std::string cases[] = {
        replace("kvinfo.dat", "..\\kvinfo.dat"),
        replace("kvinfo.dat", "kvctl.dll"),
        replace("kvfile.dat", "kvinfo.dat"),
        replace("format = 1", "format = 2"),
        replace("version = 2026121301", "version = 0"),
        replace("file = langv5.dat", "# file = langv5.dat"),
        replace("file = kvloc.dat 102", "file = kvloc.dat 99999999999"),
        replace("file = kvloc.dat 102 ", "file = kvloc.dat 102 zz"),
        good + "file = kvloc.dat 1 " + std::string(64, '0') + "\n",
        good + "withdrawn =\n",
        good + "withdrawn = browser \x01Opera\n",
        good + "= extensions\n",
        "",
    };
    for (auto& text : cases) {
        kv::UpdateIndex index;
        std::string error;
        EXPECT_FALSE(kv::ParseUpdateIndex(text, index, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

// Families withdrawn on purpose travel in the index; an index of a later publisher may hold statements
// this engine does not know, which it passes over (a format it does not know it refuses, above).
TEST(UpdateIndex, WithdrawnFamiliesAndLaterStatements) {
    kv::UpdateIndex index = kvtest::SampleUpdateIndex();
    index.withdrawn = {"extensions", "browser Opera GX", "services"};
    const std::string text = kv::SerializeUpdateIndex(index);
    EXPECT_NE(text.find("\nwithdrawn = browser Opera GX\n"), std::string::npos) << text;
    kv::UpdateIndex parsed;
    std::string error;
    // A repeated withdrawn line and an unknown mirror statement follow the serialized text: the
    // unknown statement is passed over and the repeat is not stored twice.
    ASSERT_TRUE(kv::ParseUpdateIndex(text + "withdrawn = extensions\nmirror = http://x\n", parsed, error))
        << error;
    EXPECT_EQ(parsed.withdrawn, index.withdrawn);
    EXPECT_EQ(parsed.files.size(), 5u);
    // Parsing again into the same object leaves the earlier withdrawn list empty.
    ASSERT_TRUE(kv::ParseUpdateIndex(kv::SerializeUpdateIndex(kvtest::SampleUpdateIndex()), parsed, error));
    EXPECT_TRUE(parsed.withdrawn.empty());
}

} // namespace
