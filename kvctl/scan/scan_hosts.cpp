// The scanner's part of the hosts file: in the registry step, every hosts file the system reads, its names
// judged by the definitions (a public name sent to a public address; an update host blocked).
#include "kvctl/scan/scanner.h"

#include "kvctl/platform/files.h"
#include "kvctl/platform/hosts_files.h"
#include "kvctl/platform/locations.h"

#include "kvctl/core/hosts.h"
#include "kvctl/core/text.h"

namespace kvw::scan {

namespace {

// Far more than any hosts file, ad blockers' lists of a million lines included.
constexpr std::uint64_t kMaxHostsFile = 256u << 20;

// The file as the system reads it: through a link, if it is one (a removal refuses it then). False with the
// error code; a file that is not there is no error.
bool ReadHosts(const std::wstring& path, std::string& bytes, DWORD& error) {
    UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    error = f ? ERROR_SUCCESS : GetLastError();
    if (!f) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f.Get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > kMaxHostsFile) {
        error = ERROR_FILE_TOO_LARGE;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        (!ReadFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
         got != bytes.size())) {
        error = GetLastError() == ERROR_SUCCESS ? ERROR_READ_FAULT : GetLastError();
        return false;
    }
    return true;
}

} // namespace

void Scanner::ScanHostsFiles() {
    const kv::HostsDefinitions& hosts = defs_->hosts;
    if (hosts.Empty()) return;
    const kv::HostsRules rules = HostsRulesOf(*defs_, folder_);
    std::string bytes;
    for (auto& file : HostsFiles(hosts)) {
        if (!Continue()) return;
        const std::wstring location = MakeLocation(L"Hosts", file);
        Starting(location);
        DWORD error = ERROR_SUCCESS;
        if (!ReadHosts(file, bytes, error)) {
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) NotExamined(location, error);
            continue;
        }
        for (auto& f : kv::JudgeHostsFile(bytes, rules)) {
            const std::int32_t pest = f.harm == kv::HostsHarm::ProtectedPharming ? hosts.protectedPharmingPest
                                      : f.harm == kv::HostsHarm::Pharming        ? hosts.pharmingPest
                                                                                 : hosts.blockingPest;
            Detected(pest, kv::MakeHostsLocation(file, kv::Utf8ToWide(f.name)));
        }
    }
}

} // namespace kvw::scan
