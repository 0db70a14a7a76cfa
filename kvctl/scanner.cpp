// The scanner: quick steps (memory, cookies, registry, quick locations) and the full scan of a path.
//
// Before every object it asks ShouldScanContinue and stops the step at the first false answer; it reports
// StartingItem for every object it examines and PestDetected for every match whose pest is not allowed.
// File content is matched by SHA-256, and only files whose size some signature lists are ever opened.
// The walk is depth-first and holds only the entries of the folders on the current path, so memory does
// not grow with the size of the tree; reparse points (junctions, symbolic links) are never followed.
//
// Where it looks comes from the definitions alone (quick locations, cookie stores, registry paths), so
// tests point the scanner at their own trees and keys by compiling definitions of their own.
#include "kvctl/classes.h"
#include "kvctl/com_base.h"
#include "kvctl/platform.h"

#include "kvctl/core/text.h"

#include <tlhelp32.h>
#include <wrl/client.h>

#include <algorithm>
#include <set>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace kvw {
namespace {

constexpr int kQuickDepth = 1;  // quick locations: their files and those one folder below
constexpr int kCookieDepth = 3; // cookie stores keep files in a few sub folders
constexpr std::size_t kCookieRead = 64 * 1024;

class Scanner final : public ComObject<IScanner> {
public:
    KV_RESERVED(7)
    KV_RESERVED(10)
    KV_RESERVED(11)
    KV_RESERVED(16)
    KV_RESERVED(17)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(22)
    KV_RESERVED(23)
    KV_RESERVED(24)
    KV_RESERVED(25)
    KV_RESERVED(26)
    KV_RESERVED(27)
    KV_RESERVED(28)
    KV_RESERVED(29)
    KV_RESERVED(31)
    KV_RESERVED(32)
    KV_RESERVED(33)
    KV_RESERVED(34)
    KV_RESERVED(35)
    KV_RESERVED(36)
    KV_RESERVED(37)
    KV_RESERVED(38)
    KV_RESERVED(39)
    KV_RESERVED(40)
    KV_RESERVED(41)
    KV_RESERVED(42)
    KV_RESERVED(43)
    KV_RESERVED(44)
    KV_RESERVED(45)
    KV_RESERVED(46)
    KV_RESERVED(47)
    KV_RESERVED(48)
    KV_RESERVED(49)
    KV_RESERVED(50)

    HRESULT STDMETHODCALLTYPE SetCallback(IScannerCallback* callback) override {
        KV_TRY
        callback_ = callback;
        return S_OK;
        KV_CATCH
    }

    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) override {
        KV_TRY
        folder_ = WithBackslash(FromBstr(folder));
        std::string error;
        kv::Definitions defs;
        ready_ = !folder_.empty() && LoadDefinitionsFrom(folder_, defs, error);
        if (ready_) defs_ = std::move(defs);
        if (result) *result = ToVb(ready_);
        return S_OK;
        KV_CATCH
    }

    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {
        if (!result) return E_POINTER;
        *result = ToVb(ready_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetQuickMode(VARIANT_BOOL on) override {
        quick_ = on != VARIANT_FALSE;
        // Quick mode on starts a scan: its steps, and the full scan that may follow, report each object
        // once, so that the full scan does not report again what the quick steps found.
        if (quick_) {
            reported_.clear();
            inScan_ = true;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ScanPath(BSTR path, VARIANT_BOOL flag, VARIANT_BOOL* result) override {
        return RunStep(result, [&] {
            std::wstring p = FromBstr(path);
            while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/'))
                p.pop_back();
            DWORD attrs = GetFileAttributesW(LongPath(p).c_str());
            if (attrs == INVALID_FILE_ATTRIBUTES) return;
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                WIN32_FILE_ATTRIBUTE_DATA fad;
                if (Continue() && GetFileAttributesExW(LongPath(p).c_str(), GetFileExInfoStandard, &fad))
                    CheckFile(p, (std::uint64_t(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow);
                return;
            }
            // The flag asks for the whole tree; without it only the folder's own files are examined.
            Walk(p, flag != VARIANT_FALSE ? INT_MAX : 0);
        });
    }

    HRESULT STDMETHODCALLTYPE ScanMemory(VARIANT_BOOL* result) override {
        return RunStep(result, [&] { ScanProcesses(); });
    }

    HRESULT STDMETHODCALLTYPE ScanRegistry(VARIANT_BOOL* result) override {
        return RunStep(result, [&] {
            for (auto& p : defs_.patterns) {
                if (stopped_) return;
                if (p.kind == kv::SigKind::RegKey)
                    CheckRegKey(p);
                else if (p.kind == kv::SigKind::RegValue)
                    CheckRegValue(p);
            }
        });
    }

    HRESULT STDMETHODCALLTYPE ScanCookies(VARIANT_BOOL* result) override {
        return RunStep(result, [&] {
            for (auto& store : defs_.cookieStores) {
                std::wstring dir = ExpandEnv(store);
                if (stopped_) return;
                if (dir.find(L'%') == std::wstring::npos) Walk(dir, kCookieDepth, WalkMode::Cookies);
            }
        });
    }

    HRESULT STDMETHODCALLTYPE ScanQuickLocations(VARIANT_BOOL* result) override {
        return RunStep(result, [&] {
            for (auto& loc : defs_.quickLocations) {
                std::wstring dir = ExpandEnv(loc);
                if (stopped_) return;
                if (dir.find(L'%') == std::wstring::npos) Walk(dir, kQuickDepth);
            }
            // Known file and folder places are looked at directly, wherever they are.
            for (auto& p : defs_.patterns) {
                if (stopped_) return;
                if (p.kind == kv::SigKind::File || p.kind == kv::SigKind::Folder) CheckKnownPath(p);
            }
        });
    }

private:
    enum class WalkMode { Files, Cookies };

    template <class Body> HRESULT RunStep(VARIANT_BOOL* result, Body body) {
        KV_TRY
        if (result) *result = VARIANT_FALSE;
        if (!ready_) return Fail(E_FAIL, L"The scanner is not initialised.");
        // The callback may run window messages; a scan started from inside one would pull the
        // definitions and patterns away from under the running step.
        if (busy_) return Fail(E_FAIL, L"A scan step is already running.");
        struct Busy {
            bool& flag;
            explicit Busy(bool& f) : flag(f) { flag = true; }
            ~Busy() { flag = false; }
        } busy(busy_);
        ++g_scanGeneration;
        BeginStep();
        body();
        if (callback_) {
            if (stopped_) {
                Bstr reason(std::wstring(L"Stopped"));
                callback_->ScanAborted(reason.Get());
            } else {
                callback_->ScanComplete();
            }
        }
        if (result) *result = ToVb(!stopped_);
        return S_OK;
        KV_CATCH
    }

    void BeginStep() {
        stopped_ = false;
        if (!inScan_) reported_.clear(); // a step called on its own is a scan of its own
        // New definitions (after an update) take effect from the next step; damaged ones are not taken.
        kv::Definitions fresh;
        std::string error;
        if (LoadDefinitionsFrom(folder_, fresh, error)) defs_ = std::move(fresh);
        auto ids = ReadAllowedPestIds(folder_);
        allowed_ = std::set<std::int32_t>(ids.begin(), ids.end());
        filePatterns_.clear();
        folderPatterns_.clear();
        processPatterns_.clear();
        cookieDomains_.clear();
        for (auto& p : defs_.patterns) {
            std::wstring expanded = ExpandEnv(p.pattern);
            if (p.kind == kv::SigKind::File)
                filePatterns_.push_back({p.pestId, expanded});
            else if (p.kind == kv::SigKind::Folder)
                folderPatterns_.push_back({p.pestId, expanded});
            else if (p.kind == kv::SigKind::Process)
                processPatterns_.push_back({p.pestId, expanded});
            else if (p.kind == kv::SigKind::Cookie)
                cookieDomains_.push_back({p.pestId, kv::FoldCase(p.pattern)});
        }
        if (buffer_.empty()) buffer_.resize(1 << 20);
    }

    bool Continue() {
        if (stopped_) return false;
        if (!callback_) return true;
        VARIANT_BOOL go = VARIANT_TRUE;
        callback_->ShouldScanContinue(&go);
        stopped_ = go == VARIANT_FALSE;
        return !stopped_;
    }

    void Starting(const std::wstring& location) {
        if (!callback_) return;
        Bstr b(location);
        callback_->StartingItem(b.Get());
    }

    void Detected(std::int32_t pestId, const std::wstring& location) {
        if (allowed_.count(pestId)) return;
        if (!reported_.insert({pestId, kv::FoldCase(location)}).second) return;
        if (!callback_) return;
        Bstr b(location);
        callback_->PestDetected(pestId, b.Get());
    }

    // Reads the file only when its size is listed; the hash decides.
    void MatchContent(const std::wstring& path, std::uint64_t size, const std::wstring& location) {
        if (!defs_.SizeListed(size)) return;
        UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!f) return;
        kv::Sha256 h;
        std::uint64_t total = 0;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(f.Get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &got, nullptr)) return;
            if (got == 0) break;
            h.Update(buffer_.data(), got);
            total += got;
            if (total > size) return;
        }
        if (total != size) return;
        for (auto id : defs_.MatchHash(size, h.Final()))
            Detected(id, location);
    }

    void CheckFile(const std::wstring& path, std::uint64_t size) {
        std::wstring location = MakeLocation(L"File", path);
        Starting(location);
        for (auto& [id, pattern] : filePatterns_)
            if (kv::WildcardMatch(pattern, path)) Detected(id, location);
        MatchContent(path, size, location);
    }

    // True when the folder is a detected object of its own (then it is not descended into).
    bool CheckFolder(const std::wstring& path) {
        std::wstring location = MakeLocation(L"Folder", path);
        Starting(location);
        bool hit = false;
        for (auto& [id, pattern] : folderPatterns_)
            if (kv::WildcardMatch(pattern, path)) {
                Detected(id, location);
                hit = true;
            }
        return hit;
    }

    void CheckCookie(const std::wstring& path) {
        std::wstring location = MakeLocation(L"Cookie", path);
        Starting(location);
        if (cookieDomains_.empty()) return;
        std::wstring name = kv::FoldCase(FileNameOf(path));
        std::string bytes;
        UniqueFile f(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
        if (f) {
            bytes.resize(kCookieRead);
            DWORD got = 0;
            if (!ReadFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
            bytes.resize(got);
        }
        std::wstring text = kv::FoldCase(kv::Utf8ToWide(bytes));
        for (auto& [id, domain] : cookieDomains_) {
            bool hit = kv::CookieFileMatches(name, text, domain);
            if (hit) Detected(id, location);
        }
    }

    void Walk(const std::wstring& rootIn, int maxDepth, WalkMode mode = WalkMode::Files) {
        std::wstring root = rootIn;
        while (!root.empty() && (root.back() == L'\\' || root.back() == L'/'))
            root.pop_back();
        // Each level's entries are read whole and its search handle closed before going down: under Wine
        // an open search handle per level makes every listing below it several times slower. Memory is
        // the entries of the folders on the current path only, whatever the size of the tree.
        struct Entry {
            std::wstring name;
            DWORD attributes;
            std::uint64_t size;
        };
        struct Frame {
            std::wstring dir;
            std::vector<Entry> entries;
            std::size_t next;
            int depth;
        };
        std::vector<Frame> stack;
        auto open = [&](const std::wstring& dir, int depth) {
            WIN32_FIND_DATAW d;
            UniqueFind find(FindFirstFileExW(LongPath(dir + L"\\*").c_str(), FindExInfoBasic, &d,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
            // A folder that cannot be listed (access denied, gone meanwhile) is passed over.
            if (!find) return;
            Frame fr{dir, {}, 0, depth};
            do {
                if (wcscmp(d.cFileName, L".") == 0 || wcscmp(d.cFileName, L"..") == 0) continue;
                fr.entries.push_back({d.cFileName, d.dwFileAttributes,
                                      (std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow});
            } while (FindNextFileW(find.Get(), &d));
            stack.push_back(std::move(fr));
        };
        open(root, 0);
        while (!stack.empty() && !stopped_) {
            Frame& top = stack.back();
            if (top.next == top.entries.size()) {
                stack.pop_back();
                continue;
            }
            const Entry e = std::move(top.entries[top.next++]);
            const int depth = top.depth;
            std::wstring path = top.dir + L"\\" + e.name;
            bool isDir = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bool reparse = (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            // In a cookie store only the cookie files are objects; its folders are just gone through.
            if (isDir && mode == WalkMode::Cookies) {
                if (!reparse && depth < maxDepth) open(path, depth + 1);
                continue;
            }
            if (!Continue()) break;
            if (isDir) {
                if (mode == WalkMode::Files && CheckFolder(path)) continue;
                if (!reparse && depth < maxDepth) open(path, depth + 1);
            } else if (mode == WalkMode::Cookies) {
                if (!reparse) CheckCookie(path);
            } else {
                CheckFile(path, reparse ? UINT64_MAX : e.size);
            }
        }
    }

    void CheckKnownPath(const kv::PatternSignature& p) {
        std::wstring pattern = ExpandEnv(p.pattern);
        if (pattern.find(L'%') != std::wstring::npos) return;
        std::wstring dir = ParentOf(pattern);
        if (kv::HasWildcards(dir)) return; // wildcards only in the last part are looked up directly
        const wchar_t* kind = p.kind == kv::SigKind::Folder ? L"Folder" : L"File";
        WIN32_FIND_DATAW d;
        UniqueFind find(FindFirstFileExW(LongPath(pattern).c_str(), FindExInfoBasic, &d,
                                         FindExSearchNameMatch, nullptr, 0));
        if (!find) return;
        do {
            if (wcscmp(d.cFileName, L".") == 0 || wcscmp(d.cFileName, L"..") == 0) continue;
            bool isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (isDir != (p.kind == kv::SigKind::Folder)) continue;
            if (!Continue()) return;
            std::wstring path = dir + L"\\" + d.cFileName;
            std::wstring location = MakeLocation(kind, path);
            Starting(location);
            Detected(p.pestId, location);
        } while (FindNextFileW(find.Get(), &d));
    }

    void CheckRegKey(const kv::PatternSignature& p) {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(p.pattern, root, sub, rootName) || sub.empty()) return;
        std::wstring last = FileNameOf(sub), parent = ParentOf(sub);
        if (!kv::HasWildcards(last)) {
            if (!Continue()) return;
            std::wstring location = MakeLocation(L"RegKey", rootName + L"\\" + sub);
            Starting(location);
            UniqueKey k;
            if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, k.Put()) == ERROR_SUCCESS)
                Detected(p.pestId, location);
            return;
        }
        UniqueKey k;
        if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) return;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD len = 256;
            if (RegEnumKeyExW(k.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            if (!Continue()) return;
            std::wstring location = MakeLocation(L"RegKey", rootName + L"\\" + parent + L"\\" + name);
            Starting(location);
            if (kv::WildcardMatch(last, name)) Detected(p.pestId, location);
        }
    }

    void CheckRegValue(const kv::PatternSignature& p) {
        HKEY root;
        std::wstring sub, rootName;
        if (!SplitRegPath(p.pattern, root, sub, rootName)) return;
        std::wstring name = FileNameOf(sub), keyPath = ParentOf(sub);
        std::wstring prefix = rootName + (keyPath.empty() ? L"" : L"\\" + keyPath) + L"\\";
        UniqueKey k;
        if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) {
            if (Continue()) Starting(MakeLocation(L"RegValue", prefix + name));
            return;
        }
        if (!kv::HasWildcards(name)) {
            if (!Continue()) return;
            std::wstring location = MakeLocation(L"RegValue", prefix + name);
            Starting(location);
            if (RegQueryValueExW(k.Get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
                Detected(p.pestId, location);
            return;
        }
        for (DWORD i = 0;; ++i) {
            std::wstring value(16384, L'\0');
            DWORD len = static_cast<DWORD>(value.size());
            if (RegEnumValueW(k.Get(), i, value.data(), &len, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            value.resize(len);
            if (!Continue()) return;
            std::wstring location = MakeLocation(L"RegValue", prefix + value);
            Starting(location);
            if (kv::WildcardMatch(name, value)) Detected(p.pestId, location);
        }
    }

    void ScanProcesses() {
        UniqueFile snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snap) return;
        PROCESSENTRY32W pe{};
        pe.dwSize = sizeof pe;
        for (BOOL ok = Process32FirstW(snap.Get(), &pe); ok; ok = Process32NextW(snap.Get(), &pe)) {
            if (!Continue()) return;
            std::wstring image = pe.szExeFile;
            UniqueHandle proc(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID));
            if (proc) {
                std::wstring buf(32768, L'\0');
                DWORD len = static_cast<DWORD>(buf.size());
                if (QueryFullProcessImageNameW(proc.Get(), 0, buf.data(), &len))
                    image.assign(buf.data(), len);
            }
            std::wstring location = MakeLocation(L"Process", image);
            Starting(location);
            std::wstring name = FileNameOf(image);
            for (auto& [id, pattern] : processPatterns_) {
                bool byPath = pattern.find(L'\\') != std::wstring::npos;
                if (kv::WildcardMatch(pattern, byPath ? image : name)) Detected(id, location);
            }
            WIN32_FILE_ATTRIBUTE_DATA fad;
            if (image.find(L'\\') != std::wstring::npos &&
                GetFileAttributesExW(LongPath(image).c_str(), GetFileExInfoStandard, &fad))
                MatchContent(image, (std::uint64_t(fad.nFileSizeHigh) << 32) | fad.nFileSizeLow, location);
        }
    }

    std::wstring folder_;
    bool ready_ = false;
    bool quick_ = false;
    bool inScan_ = false; // steps since SetQuickMode(true) form one scan
    bool stopped_ = false;
    bool busy_ = false;
    kv::Definitions defs_;
    ComPtr<IScannerCallback> callback_;
    std::set<std::int32_t> allowed_;
    std::set<std::pair<std::int32_t, std::wstring>> reported_;
    std::vector<std::pair<std::int32_t, std::wstring>> filePatterns_, folderPatterns_, processPatterns_,
        cookieDomains_;
    std::vector<unsigned char> buffer_;
};

} // namespace

HRESULT CreateScanner(REFIID riid, void** ppv) {
    return CreateInstance<Scanner>(riid, ppv);
}

} // namespace kvw
