// kvbench.exe: the yardsticks the scan benchmark measures the engine against.
//
//   kvbench.exe walk DIR   a bare depth-first walk (FindFirstFileExW, basic info, large fetch), sizes only:
//                          the least any full scan of DIR has to do
//   kvbench.exe hash MB    SHA-256 of MB megabytes held in memory, as the scanner hashes file content
//
// Each prints one line of figures that bench/scan-bench reads.
#include "kvctl/core/sha256.h"

#include "base/win/unique.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Walk(const std::wstring& root) {
    unsigned long long files = 0, folders = 0, bytes = 0;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::wstring> pending{L"\\\\?\\" + root};
    while (!pending.empty()) {
        std::wstring dir = std::move(pending.back());
        pending.pop_back();
        WIN32_FIND_DATAW d;
        const base::win::UniqueFind h(FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &d,
                                                       FindExSearchNameMatch, nullptr,
                                                       FIND_FIRST_EX_LARGE_FETCH));
        if (!h) continue;
        do {
            if (wcscmp(d.cFileName, L".") == 0 || wcscmp(d.cFileName, L"..") == 0) continue;
            if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                ++folders;
                if (!(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    pending.push_back(dir + L"\\" + d.cFileName);
            } else {
                ++files;
                bytes += (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
            }
        } while (FindNextFileW(h.Get(), &d));
    }
    std::printf("walk: %llu files, %llu folders, %llu bytes, %.3f s\n", files, folders, bytes,
                Seconds(start));
    return 0;
}

int Hash(unsigned megabytes) {
    std::vector<unsigned char> data(std::size_t(megabytes) << 20);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    kv::Sha256::Of(data.data(), 1 << 20); // first use picks the code path
    auto start = std::chrono::steady_clock::now();
    auto digest = kv::Sha256::Of(data.data(), data.size());
    double s = Seconds(start);
    std::printf("hash: %u MB, %.3f s, %.0f MB/s, %s, %02x\n", megabytes, s, megabytes * 1.048576 / s,
                kv::Sha256::HardwareAccelerated() ? "SHA instructions" : "portable code", digest[0]);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"walk" && argc == 3) return Walk(argv[2]);
    if (mode == L"hash" && argc == 3) return Hash(static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10)));
    std::fprintf(stderr, "usage: kvbench.exe walk DIR | hash MB\n");
    return 2;
}
