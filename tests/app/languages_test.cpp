// Every language file shipped beside the English res.ini (res/res.<language>.ini) has exactly the English
// file's sections and keys, a text wherever English has one, the same line breaks and number tokens, and
// valid UTF-8: a key left out would show an empty control, a lost "%d" a wrong message.
#include "app/texts.h"

#include "base/win/unique.h"
#include "engine/com_util.h"
#include "tests/support/test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::wstring ResFolder() {
    return testing_support::SourceFolder() + L"res\\";
}

// A list of zero-terminated names, as the profile functions give sections and keys.
std::vector<std::wstring> Names(const std::wstring& list) {
    std::vector<std::wstring> names;
    for (size_t at = 0; at < list.size() && list[at];) {
        const size_t end = list.find(L'\0', at);
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Section -> key -> raw value (the file's bytes), read through the profile functions as the program does.
using Contents = std::map<std::wstring, std::map<std::wstring, std::string>>;
Contents Read(const std::wstring& path) {
    Contents contents;
    std::wstring sections(65536, L'\0');
    sections.resize(GetPrivateProfileSectionNamesW(sections.data(), 65536, path.c_str()));
    const ResFile file(path);
    for (const std::wstring& section : Names(sections)) {
        std::wstring keys(65536, L'\0');
        keys.resize(
            GetPrivateProfileStringW(section.c_str(), nullptr, L"", keys.data(), 65536, path.c_str()));
        for (const std::wstring& key : Names(keys))
            contents[section][key] =
                file.Value(base::win::ToUtf8(section).c_str(), base::win::ToUtf8(key).c_str());
    }
    return contents;
}

size_t Count(const std::string& text, const std::string& token) {
    size_t count = 0;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size()))
        ++count;
    return count;
}

std::vector<std::wstring> LanguageFiles() {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW found{};
    const base::win::UniqueFind search(FindFirstFileW((ResFolder() + L"res.*.ini").c_str(), &found));
    if (!search) return files;
    do
        files.push_back(found.cFileName);
    while (FindNextFileW(search.Get(), &found));
    return files;
}

TEST(LanguageFiles, EveryLanguageHasEveryKeyOfTheEnglishFile) {
    const Contents english = Read(ResFolder() + L"res.ini");
    ASSERT_GT(english.at(L"Strings").size(), 90u) << "the English file is read";
    const std::vector<std::wstring> files = LanguageFiles();
    ASSERT_FALSE(files.empty());
    for (const std::wstring& name : files) {
        SCOPED_TRACE(base::win::ToUtf8(name));
        const Contents other = Read(ResFolder() + name);
        for (const auto& [section, keys] : english) {
            SCOPED_TRACE(base::win::ToUtf8(section));
            ASSERT_TRUE(other.count(section)) << "section missing";
            for (const auto& [key, text] : keys) {
                const auto it = other.at(section).find(key);
                if (it == other.at(section).end()) {
                    ADD_FAILURE() << "key missing: " << base::win::ToUtf8(key);
                    continue;
                }
                const std::string& translated = it->second;
                // The words of a system code: English leaves them to the system, which speaks the machine's
                // language; another language says each itself.
                if (section == L"Engine" && key.starts_with(L"Error") && text.empty()) {
                    EXPECT_FALSE(translated.empty()) << base::win::ToUtf8(key) << ": the system's words";
                } else {
                    EXPECT_EQ(translated.empty(), text.empty()) << base::win::ToUtf8(key);
                }
                for (const char* token : {"<#13>", "%d", "%D", "%1", "%2", "%3", "%4", "%5", "%6", "%7", "%8", "%9"})
                    EXPECT_EQ(Count(translated, token), Count(text, token))
                        << base::win::ToUtf8(key) << " " << token;
                if (section == L"Strings") {
                    EXPECT_EQ(DecodeUtf8(translated).find(L'\xFFFD'), std::wstring::npos)
                        << base::win::ToUtf8(key) << ": not UTF-8";
                }
            }
        }
        // Nothing the program never reads.
        for (const auto& [section, keys] : other)
            for (const auto& [key, text] : keys)
                EXPECT_TRUE(english.count(section) && english.at(section).count(key))
                    << "unknown key: " << base::win::ToUtf8(section) << "/" << base::win::ToUtf8(key);
    }
}

} // namespace
