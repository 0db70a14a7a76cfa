#include "tests/e2e/update_source.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/update_index.h"
#include "tests/e2e/samples.h"
#include "tests/support/test_support.h"
#include "tests/support/update_signing.h"

#include <regex>
#include <stdexcept>

using testing_support::PublisherKey;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace e2e {
namespace {
std::string ShippedSource() {
    return ReadBytes(SourceFolder() + L"kvctl\\defs\\pests.kvd");
}
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}
} // namespace

std::uint32_t ShippedDefinitionsVersion() {
    std::smatch match;
    const std::string source = ShippedSource();
    if (!std::regex_search(source, match, std::regex(R"((^|\n)\s*version\s*=\s*(\d+))")))
        throw std::runtime_error("no version in the shipped definitions");
    return static_cast<std::uint32_t>(std::stoul(match[2]));
}

void PublishDefinitions(const std::wstring& folder, const std::string& extraSource, std::uint32_t version) {
    std::string source = ShippedSource() + "\n" + extraSource;
    source = std::regex_replace(source, std::regex(R"((^|\n)\s*version\s*=\s*\d+)"),
                                "$1version = " + std::to_string(version));
    kv::Definitions defs;
    std::string error;
    if (!kv::ParseDefinitionSource(source, defs, error)) throw std::runtime_error(error);
    const auto files = kv::CompileDefinitions(defs);
    for (const auto& file : files)
        WriteBytes(folder + Widen(file.name), file.bytes);
    WriteBytes(folder + L"kvupdate.idx",
               PublisherKey().Sign(kv::SerializeUpdateIndex(kv::MakeUpdateIndex(files, defs.version))));
}

void SetUpdateIndex(const std::wstring& programFolder, const std::wstring& address) {
    // Replaced as bytes: res.ini is UTF-8, which the profile functions would read as the code page.
    const std::wstring path = programFolder + L"res.ini";
    const std::string text = ReadBytes(path);
    const std::string line = "UpdateIndex=" + std::string(address.begin(), address.end());
    WriteBytes(path, std::regex_replace(text, std::regex("UpdateIndex=[^\r\n]*"), line));
}

std::wstring FileAddress(const std::wstring& path) {
    std::wstring address = L"file:///" + path;
    for (auto& c : address)
        if (c == L'\\') c = L'/';
    return address;
}

} // namespace e2e
