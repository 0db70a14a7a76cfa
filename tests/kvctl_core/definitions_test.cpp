#include "kvctl/core/definitions.h"

#include <gtest/gtest.h>

#include <map>

namespace {

const char* kSource = R"(# test definitions
version = 7
[quick]
location = %TEMP%\q
[cookiestores]
store = %APPDATA%\Cookies
[text]
Hello = W\u00f6rld
[pest 12]
name = Twelve
category = Adware
risk = High
recommendation = delete
description = see http://x.example/
hash = 5 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824
regvalue = HKEY_CURRENT_USER\Software\Run\T*
[pest 3]
name = Three
hash = 5 0000000000000000000000000000000000000000000000000000000000000000
hash = 999 1111111111111111111111111111111111111111111111111111111111111111
cookie = three.example
)";

std::map<std::string, std::string> Compiled() {
    kv::Definitions d;
    std::string error;
    EXPECT_TRUE(kv::ParseDefinitionSource(kSource, d, error)) << error;
    std::map<std::string, std::string> files;
    for (auto& f : kv::CompileDefinitions(d))
        files[f.name] = f.bytes;
    return files;
}

bool Load(const std::map<std::string, std::string>& files, kv::Definitions& d, std::string& error) {
    return kv::LoadDefinitions(
        [&](const std::string& name, std::string& bytes) {
            auto it = files.find(name);
            if (it == files.end()) return false;
            bytes = it->second;
            return true;
        },
        d, error);
}

TEST(Definitions, CompileAndLoadRoundTrip) {
    auto files = Compiled();
    ASSERT_EQ(files.size(), 5u);
    kv::Definitions d;
    std::string error;
    ASSERT_TRUE(Load(files, d, error)) << error;
    EXPECT_EQ(d.version, 7u);
    ASSERT_NE(d.FindPest(12), nullptr);
    EXPECT_EQ(d.FindPest(12)->description, L"see http://x.example/");
    EXPECT_EQ(d.FindPest(3)->name, L"Three");
    EXPECT_EQ(d.FindPest(4), nullptr);
    EXPECT_TRUE(d.SizeListed(5));
    EXPECT_TRUE(d.SizeListed(999));
    EXPECT_FALSE(d.SizeListed(6));
    kv::Digest hello = kv::Sha256::Of("hello", 5);
    EXPECT_EQ(d.MatchHash(5, hello), std::vector<std::int32_t>{12});
    EXPECT_TRUE(d.MatchHash(999, hello).empty());
    ASSERT_EQ(d.patterns.size(), 2u);
    EXPECT_EQ(d.quickLocations, std::vector<std::wstring>{L"%TEMP%\\q"});
    EXPECT_EQ(d.cookieStores, std::vector<std::wstring>{L"%APPDATA%\\Cookies"});
    kv::DatHeaderInfo info;
    ASSERT_TRUE(kv::ParseDatHeader(files["kvloc.dat"], info, error));
    EXPECT_EQ(info.definitionsVersion, 7u);
    EXPECT_EQ(info.kind, "LOCS");
}

TEST(Definitions, EveryDamageIsRefusedWithoutCrashing) {
    const auto good = Compiled();
    for (auto& [name, bytes] : good) {
        // Truncation at every length, and a flipped bit at every position, must be refused.
        for (std::size_t len = 0; len < bytes.size(); ++len) {
            auto files = good;
            files[name] = bytes.substr(0, len);
            kv::Definitions d;
            std::string error;
            EXPECT_FALSE(Load(files, d, error)) << name << " cut at " << len;
        }
        for (std::size_t pos = 0; pos < bytes.size(); ++pos) {
            auto files = good;
            files[name][pos] ^= 0x10;
            kv::Definitions d;
            std::string error;
            EXPECT_FALSE(Load(files, d, error)) << name << " flipped at " << pos;
        }
        auto files = good;
        files.erase(name);
        kv::Definitions d;
        std::string error;
        EXPECT_FALSE(Load(files, d, error));
        EXPECT_NE(error.find(name), std::string::npos);
    }
}

TEST(Definitions, FilesOfDifferentVersionsAreRefused) {
    auto files = Compiled();
    kv::Definitions other;
    std::string error;
    std::string src = kSource;
    src.replace(src.find("version = 7"), 11, "version = 8");
    ASSERT_TRUE(kv::ParseDefinitionSource(src, other, error));
    files["kvsrindex.dat"] = kv::CompileDefinitions(other)[3].bytes;
    kv::Definitions d;
    EXPECT_FALSE(Load(files, d, error));
}

TEST(Definitions, SourceErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"version = 1\n[pest 1]\nname = A\nhash = 12 abc\n", "line 4"},
        {"version = 1\n[pest x]\n", "line 2"},
        {"version = 1\n[pest 1]\nname = A\n[pest 1]\nname = B\n", "line 4"},
        {"version = 1\n[pest 1]\nname = A\ncolour = red\n", "line 4"},
        {"version = 1\n[bogus]\n", "line 2"},
        {"[pest 1]\nname = A\n", "no version"},
        {"version = 1\n[pest 1]\ncategory = A\n", "no name"},
    };
    for (auto& c : cases) {
        kv::Definitions d;
        std::string error;
        EXPECT_FALSE(kv::ParseDefinitionSource(c.text, d, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

} // namespace
