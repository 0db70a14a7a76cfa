#include "bench_support.h"

#include "kvctl/com/classes.h"
#include "kvctl/platform/files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using Microsoft::WRL::ComPtr;

namespace bench {

double Seconds(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

PROCESS_MEMORY_COUNTERS_EX MemoryCounters() {
    PROCESS_MEMORY_COUNTERS_EX pmc{};
    pmc.cb = sizeof pmc;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
    return pmc;
}

bool LoadDefinitions(const char* bench, const fs::path& dir, kv::Definitions& defs) {
    std::string error;
    if (kv::LoadDefinitions(
            [&](const std::string& name, std::string& bytes) {
                return kvw::ReadWholeFile((dir / name).wstring(), bytes);
            },
            defs, error))
        return true;
    std::fprintf(stderr, "%s: %s\n", bench, error.c_str());
    return false;
}

bool WriteDefinitions(const fs::path& dir, const kv::Definitions& defs) {
    fs::create_directories(dir);
    for (auto& f : kv::CompileDefinitions(defs)) {
        std::ofstream o(dir / f.name, std::ios::binary | std::ios::trunc);
        o.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
        if (!o) return false;
    }
    return true;
}

ChromiumCookieStore::ChromiumCookieStore(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fs::remove(file);
    sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(
        db_,
        "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,"
        "top_frame_site_key TEXT NOT NULL,name TEXT NOT NULL,value TEXT NOT NULL,encrypted_value BLOB "
        "NOT NULL,path TEXT NOT NULL,expires_utc INTEGER NOT NULL,is_secure INTEGER NOT NULL,"
        "is_httponly INTEGER NOT NULL,last_access_utc INTEGER NOT NULL,has_expires INTEGER NOT NULL,"
        "is_persistent INTEGER NOT NULL,priority INTEGER NOT NULL,samesite INTEGER NOT NULL,"
        "source_scheme INTEGER NOT NULL,source_port INTEGER NOT NULL,last_update_utc INTEGER NOT NULL,"
        "source_type INTEGER NOT NULL,has_cross_site_ancestor INTEGER NOT NULL);"
        "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key, "
        "has_cross_site_ancestor, name, path, source_scheme, source_port);BEGIN",
        nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(
        db_,
        "INSERT INTO cookies VALUES(?1,?2,'',?3,'',randomblob(40),'/',13400000000000000,1,1,?1,1,1,1,"
        "0,2,443,?1,0,0)",
        -1, &insert_, nullptr);
}

ChromiumCookieStore::~ChromiumCookieStore() {
    sqlite3_finalize(insert_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
}

void ChromiumCookieStore::Add(const std::string& host, int i) {
    std::string name(1, 'c');
    name.append(std::to_string(i));
    sqlite3_bind_int64(insert_, 1, 13300000000000000LL + i);
    sqlite3_bind_text(insert_, 2, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
}

HRESULT STDMETHODCALLTYPE DetectionCounter::QueryInterface(REFIID, void** p) {
    *p = this;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DetectionCounter::PestDetected(LONG, BSTR) {
    ++detections;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DetectionCounter::ShouldScanContinue(VARIANT_BOOL* go) {
    *go = VARIANT_TRUE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DetectionCounter::VerboseInformation(BSTR text) {
    std::fwprintf(stderr, L"  engine: %ls\n", text);
    return S_OK;
}

namespace {

template <class I> ComPtr<I> NewObject(REFCLSID clsid) {
    ComPtr<I> object;
    kvw::CreateEngineObject(clsid, __uuidof(I), reinterpret_cast<void**>(object.GetAddressOf()));
    return object;
}

[[noreturn]] void NotInitialised(const char* bench, const char* what) {
    std::fprintf(stderr, "%s: the %s did not initialise\n", bench, what);
    std::exit(2);
}

} // namespace

ComPtr<IScanner> NewScanner(const char* bench, const fs::path& program, DetectionCounter& counter) {
    auto scanner = NewObject<IScanner>(CLSID_Scanner);
    kvw::Bstr dir(program.wstring() + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    scanner->Initialize(dir.Get(), &ok);
    if (ok == VARIANT_FALSE) NotInitialised(bench, "scanner");
    scanner->SetCallback(&counter);
    return scanner;
}

ComPtr<IExterminator> NewExterminator(const char* bench, const fs::path& program) {
    auto ex = NewObject<IExterminator>(CLSID_Exterminator);
    kvw::Bstr dir(program.wstring() + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ex->Initialize(dir.Get(), nullptr, nullptr, nullptr, &ok);
    if (ok == VARIANT_FALSE) NotInitialised(bench, "exterminator");
    return ex;
}

ComPtr<IQuarantine> NewQuarantine(const fs::path& program) {
    auto q = NewObject<IQuarantine>(CLSID_Quarantine);
    kvw::Bstr dir(program.wstring() + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    q->Initialize(dir.Get(), &ok);
    return q;
}

bool RestoreFirstSession(IQuarantine* quarantine) {
    ComPtr<IQuarantineSession> session;
    if (FAILED(quarantine->GetFirstSession(session.GetAddressOf())) || !session) return false;
    VARIANT_BOOL restored = VARIANT_FALSE;
    quarantine->RestoreSession(session.Get(), &restored);
    return restored != VARIANT_FALSE;
}

} // namespace bench
