/*
 * Builds test update material from the shipped definition source, and points a staged program at
 * it. PublishDefinitions joins the shipped source, every source the build generated and an extra
 * source, and sets one version on them all. It then parses and compiles the result, and writes the
 * compiled files plus an index signed with the test publisher key into the folder. SetUpdateIndex
 * rewrites the program's res.ini to name an index address, and FileAddress makes such an address
 * from a local path.
 */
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
// The sources the build generates, as tools/publish-update publishes them with every update: from the
// build's own list of them (Unix paths, reached through drive Z:).
std::string GeneratedSources() {
    const std::string list = ReadBytes(testing_support::BuildFolder() + L"generated\\definition-sources.txt");
    std::string sources;
    // Walks the list line by line. A last line without a newline ends at the list's size, and then
    // `at` passes the size and the loop stops. Blank lines are skipped.
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        std::string path = list.substr(at, end - at);
        at = end + 1;
        if (path.empty()) continue;
        // For example, "/build/gen/x.kvd" becomes "Z:\build\gen\x.kvd".
        std::wstring windows = L"Z:" + Widen(path);
        for (auto& c : windows)
            if (c == L'/') c = L'\\';
        // The leading newline starts each appended source on a line of its own.
        sources += "\n" + ReadBytes(windows);
    }
    if (sources.empty()) throw std::runtime_error("the build lists no generated definition sources");
    return sources;
}
} // namespace

std::uint32_t ShippedDefinitionsVersion() {
    std::smatch match;
    const std::string source = ShippedSource();
    // The version line must open the text or follow a newline; group 2 holds its digits, and the
    // first such line wins.
    if (!std::regex_search(source, match, std::regex(R"((^|\n)\s*version\s*=\s*(\d+))")))
        throw std::runtime_error("no version in the shipped definitions");
    return static_cast<std::uint32_t>(std::stoul(match[2]));
}

void PublishDefinitions(const std::wstring& folder, const std::string& extraSource, std::uint32_t version) {
    std::string source = ShippedSource() + GeneratedSources() + "\n" + extraSource;
    // Rewrites every version line, including any in the generated or extra sources, so the parsed
    // set carries `version`.
    source = std::regex_replace(source, std::regex(R"((^|\n)\s*version\s*=\s*\d+)"),
                                "$1version = " + std::to_string(version));
    kv::Definitions defs;
    std::string error;
    if (!kv::ParseDefinitionSource(source, defs, error)) throw std::runtime_error(error);
    const auto files = kv::CompileDefinitions(defs);
    for (const auto& file : files)
        WriteBytes(folder + Widen(file.name), file.bytes);
    // The index is built from the compiled files and the rewritten version, then signed so the
    // program accepts it.
    WriteBytes(folder + L"kvupdate.idx",
               PublisherKey().Sign(kv::SerializeUpdateIndex(kv::MakeUpdateIndex(files, defs.version))));
}

void SetUpdateIndex(const std::wstring& programFolder, const std::wstring& address) {
    // Replaced as bytes: res.ini is UTF-8, which the profile functions would read as the code page.
    const std::wstring path = programFolder + L"res.ini";
    const std::string text = ReadBytes(path);
    const std::string line = "UpdateIndex=" + std::string(address.begin(), address.end());
    // Replaces every UpdateIndex line; if res.ini has none, it is written back unchanged.
    WriteBytes(path, std::regex_replace(text, std::regex("UpdateIndex=[^\r\n]*"), line));
}

std::wstring FileAddress(const std::wstring& path) {
    std::wstring address = L"file:///" + path;
    for (auto& c : address)
        if (c == L'\\') c = L'/';
    return address;
}

} // namespace e2e
