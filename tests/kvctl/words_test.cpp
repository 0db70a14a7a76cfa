// The engine's own words: the English built into the engine and res.ini's section "Engine".
#include "tests/kvctl/fixture.h"

#include "kvctl/core/text.h"
#include "kvctl/platform/words.h"

namespace kvtest {
namespace {

// The English the engine says in a program folder without res.ini is res.ini's, key for key and word for
// word: neither can drift from the other. (That the other languages have every key, the language files'
// own test holds.)
TEST(EngineWords, TheBuiltInEnglishIsTheLanguageFilesEnglish) {
    const std::map<std::string, std::string> file =
        kv::IniSection(ReadBytes(testing_support::SourceFolder() + L"res\\res.ini"), L"Engine");
    const std::map<std::string, std::string>& builtIn = kvw::EnglishWords();
    ASSERT_FALSE(file.empty());
    for (const auto& [key, text] : builtIn) {
        const auto it = file.find(key);
        if (it == file.end()) {
            ADD_FAILURE() << key << " is built in but not in res.ini";
            continue;
        }
        EXPECT_EQ(it->second, text) << key;
    }
    for (const auto& [key, text] : file)
        EXPECT_TRUE(builtIn.count(key)) << key << " is in res.ini but not built in";
}

} // namespace
} // namespace kvtest
