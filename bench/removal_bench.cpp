// kvremovalbench.exe STAGE_DIR WORK_DIR N [RUNS]: removal and restore of the cookies of N tracker hosts of
// one Chromium cookie store (three rows a host, among 20,000 ordinary cookies), by the engine (the
// exterminator's RemovePest once per host, the quarantine's RestoreSession of the session it made) and by the
// native floor over the same SQLite in the same process: for each host one committed transaction that copies
// its rows into a backup database and deletes them (restore: copies them back and deletes them from the
// backup). Each run starts from the same store. Prints each side's median of RUNS (default 3) and their
// ratio, and the bytes the process wrote for each side (from its I/O counters).
#include "bench/cookie_store.h"
#include "kvapi/kvctl_intf.h"
#include "kvctl/com/classes.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/cookies.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"

#include <sqlite3.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;
namespace fs = std::filesystem;

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The bytes the process has written: under Wine, from the counters of the host process it runs in (the
// system's own counters stay at zero there).
unsigned long long BytesWritten() {
    std::ifstream io("Z:\\proc\\self\\io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("wchar: ", 0) == 0) return std::stoull(line.substr(7));
    IO_COUNTERS counters{};
    GetProcessIoCounters(GetCurrentProcess(), &counters);
    return counters.WriteTransferCount;
}

struct Timed {
    double seconds = 0;
    unsigned long long written = 0;
};

Timed Measure(const char* what, const std::function<bool()>& f) {
    const unsigned long long before = BytesWritten();
    auto start = std::chrono::steady_clock::now();
    if (!f()) {
        std::fprintf(stderr, "kvremovalbench: %s failed\n", what);
        std::exit(1);
    }
    Timed t;
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.written = BytesWritten() - before;
    return t;
}

std::string Host(int i) {
    std::string host(".tracker");
    host.append(std::to_string(i)).append(".example");
    return host;
}

// The floor: one committed transaction per host over the store and an attached backup database.
bool NativeMove(const fs::path& store, const fs::path& backup, int hosts, bool out) {
    sqlite3* db = nullptr;
    // CREATE: an attached database is opened with the main one's flags, and the backup is made new.
    if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return false;
    std::string attach = "ATTACH '" + backup.string() + "' AS bk";
    bool ok = sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok && out)
        ok = sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS bk.cookies AS SELECT * FROM main.cookies WHERE 0",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
    const char* from = out ? "main" : "bk";
    const char* to = out ? "bk" : "main";
    sqlite3_stmt *copy = nullptr, *del = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            (std::string("INSERT INTO ") + to + ".cookies SELECT * FROM " + from +
                             ".cookies WHERE host_key = ?1")
                                .c_str(),
                            -1, &copy, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, (std::string("DELETE FROM ") + from + ".cookies WHERE host_key = ?1").c_str(),
                            -1, &del, nullptr) == SQLITE_OK;
    for (int h = 0; ok && h < hosts; ++h) {
        const std::string host = Host(h);
        ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (sqlite3_stmt* s : {copy, del}) {
            sqlite3_bind_text(s, 1, host.c_str(), -1, SQLITE_TRANSIENT);
            ok = ok && sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db) == 3;
            sqlite3_reset(s);
        }
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!ok) std::fprintf(stderr, "kvremovalbench: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(copy);
    sqlite3_finalize(del);
    sqlite3_close(db);
    return ok;
}

int Remaining(const fs::path& store) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM cookies WHERE host_key LIKE '.tracker%'", -1, &s, nullptr);
    int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

ComPtr<IExterminator> NewExterminator(const fs::path& program) {
    ComPtr<IExterminator> ex;
    kvw::CreateEngineObject(CLSID_Exterminator, __uuidof(IExterminator),
                            reinterpret_cast<void**>(ex.GetAddressOf()));
    kvw::Bstr dir(program.wstring() + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ex->Initialize(dir.Get(), nullptr, nullptr, nullptr, &ok);
    if (ok == VARIANT_FALSE) {
        std::fprintf(stderr, "kvremovalbench: the exterminator did not initialise\n");
        std::exit(2);
    }
    return ex;
}

bool RestoreFirstSession(const fs::path& program) {
    ComPtr<IQuarantine> q;
    kvw::CreateEngineObject(CLSID_Quarantine, __uuidof(IQuarantine),
                            reinterpret_cast<void**>(q.GetAddressOf()));
    kvw::Bstr dir(program.wstring() + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    q->Initialize(dir.Get(), &ok);
    ComPtr<IQuarantineSession> session;
    if (FAILED(q->GetFirstSession(session.GetAddressOf())) || !session) return false;
    VARIANT_BOOL restored = VARIANT_FALSE;
    q->RestoreSession(session.Get(), &restored);
    return restored != VARIANT_FALSE;
}

std::string FileName(int i) {
    std::string name(1, 'f');
    name.append(std::to_string(i)).append(".bin");
    return name;
}

// Files: n files of 1 to 16 KiB in one folder. The floor reads each file, appends it to one archive file
// with a flush per file, and deletes it; its restore writes each back from the archive, flushed, and cuts
// it from the archive's end. The engine removes each with RemovePest and restores the session.
int FileBench(const fs::path& program, const fs::path& work, int files, int runs, std::int32_t pest) {
    const fs::path dir = work / "files", archive = work / "archive.bin";
    auto make = [&] {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (int i = 0; i < files; ++i) {
            std::ofstream o(dir / FileName(i), std::ios::binary);
            std::string bytes(1024 + (i * 7919) % 15360, static_cast<char>('a' + i % 26));
            o.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    };
    auto name = [&](int i) { return (dir / FileName(i)).wstring(); };
    auto none = [&] { return fs::is_empty(dir); };
    auto all = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == files; };
    std::vector<double> floorOut, floorIn, engineOut, engineIn;
    unsigned long long floorWritten = 0, engineWritten = 0;
    for (int r = 0; r < runs; ++r) {
        make();
        fs::remove(archive);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> places(files);
        Timed t = Measure("the floor's removal", [&] {
            kvw::UniqueFile out(CreateFileW(archive.wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            std::uint64_t at = 0;
            for (int i = 0; i < files; ++i) {
                std::string bytes;
                if (!kvw::ReadWholeFile(name(i), bytes)) return false;
                DWORD done = 0;
                if (!WriteFile(out.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
                    !FlushFileBuffers(out.Get()) || !DeleteFileW(name(i).c_str()))
                    return false;
                places[i] = {at, bytes.size()};
                at += bytes.size();
            }
            return none();
        });
        floorOut.push_back(t.seconds);
        floorWritten = t.written;
        floorIn.push_back(
            Measure("the floor's restore", [&] {
                kvw::UniqueFile in(CreateFileW(archive.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
                for (int i = files - 1; i >= 0; --i) {
                    std::string bytes(places[i].second, '\0');
                    LARGE_INTEGER pos;
                    pos.QuadPart = static_cast<LONGLONG>(places[i].first);
                    DWORD done = 0;
                    if (!SetFilePointerEx(in.Get(), pos, nullptr, FILE_BEGIN) ||
                        !ReadFile(in.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr))
                        return false;
                    kvw::UniqueFile f(CreateFileW(name(i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
                    if (!f || !WriteFile(f.Get(), bytes.data(), done, &done, nullptr) ||
                        !FlushFileBuffers(f.Get()) || !SetFilePointerEx(in.Get(), pos, nullptr, FILE_BEGIN) ||
                        !SetEndOfFile(in.Get()) || !FlushFileBuffers(in.Get()))
                        return false;
                }
                return all();
            }).seconds);

        make();
        fs::remove_all(program / "Quarantine");
        ComPtr<IExterminator> ex = NewExterminator(program);
        t = Measure("the engine's removal", [&] {
            for (int i = 0; i < files; ++i) {
                kvw::Bstr location(L"File \"" + name(i) + L"\"");
                VARIANT_BOOL removed = VARIANT_FALSE;
                ex->RemovePest(pest, location.Get(), VARIANT_FALSE, &removed);
                if (removed == VARIANT_FALSE) return false;
            }
            return none();
        });
        engineOut.push_back(t.seconds);
        engineWritten = t.written;
        engineIn.push_back(
            Measure("the engine's restore", [&] { return RestoreFirstSession(program) && all(); }).seconds);
        std::fprintf(stderr, "  run %d: floor %.2f s / %.2f s, engine %.2f s / %.2f s\n", r + 1,
                     floorOut.back(), floorIn.back(), engineOut.back(), engineIn.back());
    }
    std::printf("files %d (1 to 16 KiB), median of %d runs:\n", files, runs);
    std::printf("  removal: floor %8.3f s  engine %8.3f s  ratio %5.2f\n", Median(floorOut),
                Median(engineOut), Median(engineOut) / Median(floorOut));
    std::printf("  restore: floor %8.3f s  engine %8.3f s  ratio %5.2f\n", Median(floorIn), Median(engineIn),
                Median(engineIn) / Median(floorIn));
    std::printf("  bytes written by one removal: floor %llu, engine %llu\n", floorWritten, engineWritten);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kvremovalbench STAGE_DIR WORK_DIR N [RUNS [files]]\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const fs::path stage(argv[1]), work(argv[2]);
    const int hosts = std::stoi(argv[3]);
    const int runs = argc > 4 ? std::stoi(argv[4]) : 3;
    kv::Definitions defs;
    std::string error;
    if (!kv::LoadDefinitions(
            [&](const std::string& name, std::string& bytes) {
                return kvw::ReadWholeFile((stage / name).wstring(), bytes);
            },
            defs, error)) {
        std::fprintf(stderr, "kvremovalbench: %s\n", error.c_str());
        return 2;
    }
    std::int32_t pest = 0;
    defs.ForEachPest([&](const kv::PestInfo& p) {
        if (pest == 0) pest = p.id;
    });
    const fs::path program = work / "program";
    fs::remove_all(work);
    fs::create_directories(program);
    for (auto& f : kv::CompileDefinitions(defs)) {
        std::ofstream o(program / f.name, std::ios::binary | std::ios::trunc);
        o.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
    }
    if (argc > 5 && std::wstring(argv[5]) == L"files") {
        const int code = FileBench(program, work, hosts, runs, pest);
        CoUninitialize();
        return code;
    }
    const fs::path store = work / "User Data" / "Default" / "Network" / "Cookies";
    const fs::path original = work / "Cookies.original", backup = work / "backup.db";
    std::vector<std::string> trackers;
    for (int h = 0; h < hosts; ++h)
        trackers.push_back(Host(h));
    if (!bench::MakeCookieStore(original, trackers)) {
        std::fprintf(stderr, "kvremovalbench: cannot make the cookie store\n");
        return 2;
    }

    std::vector<double> floorOut, floorIn, engineOut, engineIn;
    unsigned long long floorWritten = 0, engineWritten = 0, engineRestoreWritten = 0;
    for (int r = 0; r < runs; ++r) {
        // The floor.
        fs::create_directories(store.parent_path());
        fs::remove(store);
        fs::copy_file(original, store);
        fs::remove(backup);
        Timed t = Measure("the floor's removal",
                          [&] { return NativeMove(store, backup, hosts, true) && Remaining(store) == 0; });
        floorOut.push_back(t.seconds);
        floorWritten = t.written;
        floorIn.push_back(Measure("the floor's restore", [&] {
                              return NativeMove(store, backup, hosts, false) && Remaining(store) == 3 * hosts;
                          }).seconds);

        // The engine.
        fs::remove(store);
        fs::copy_file(original, store);
        fs::remove_all(program / "Quarantine");
        ComPtr<IExterminator> ex;
        kvw::CreateEngineObject(CLSID_Exterminator, __uuidof(IExterminator),
                                reinterpret_cast<void**>(ex.GetAddressOf()));
        kvw::Bstr dir(program.wstring() + L"\\");
        VARIANT_BOOL ok = VARIANT_FALSE;
        ex->Initialize(dir.Get(), nullptr, nullptr, nullptr, &ok);
        if (ok == VARIANT_FALSE) {
            std::fprintf(stderr, "kvremovalbench: the exterminator did not initialise\n");
            return 2;
        }
        t = Measure("the engine's removal", [&] {
            for (int h = 0; h < hosts; ++h) {
                kvw::Bstr location(kv::MakeCookieRowsLocation(store.wstring(), kv::Utf8ToWide(Host(h))));
                VARIANT_BOOL removed = VARIANT_FALSE;
                ex->RemovePest(pest, location.Get(), VARIANT_FALSE, &removed);
                if (removed == VARIANT_FALSE) {
                    std::fprintf(stderr, "kvremovalbench: %s not removed\n", Host(h).c_str());
                    return false;
                }
            }
            ex.Reset(); // the removal ends: the store is free again
            return Remaining(store) == 0;
        });
        engineOut.push_back(t.seconds);
        engineWritten = t.written;
        ComPtr<IQuarantine> q;
        kvw::CreateEngineObject(CLSID_Quarantine, __uuidof(IQuarantine),
                                reinterpret_cast<void**>(q.GetAddressOf()));
        q->Initialize(dir.Get(), &ok);
        t = Measure("the engine's restore", [&] {
            ComPtr<IQuarantineSession> session;
            if (FAILED(q->GetFirstSession(session.GetAddressOf())) || !session) return false;
            VARIANT_BOOL restored = VARIANT_FALSE;
            q->RestoreSession(session.Get(), &restored);
            return restored != VARIANT_FALSE && Remaining(store) == 3 * hosts;
        });
        engineIn.push_back(t.seconds);
        engineRestoreWritten = t.written;
        std::fprintf(stderr, "  run %d: floor %.2f s / %.2f s, engine %.2f s / %.2f s\n", r + 1,
                     floorOut.back(), floorIn.back(), engineOut.back(), engineIn.back());
    }
    const unsigned long long storeBytes = fs::file_size(original);
    std::printf("hosts %d (%d rows among 20000, store %llu bytes), median of %d runs:\n", hosts, 3 * hosts,
                storeBytes, runs);
    std::printf("  removal: floor %8.3f s  engine %8.3f s  ratio %5.2f\n", Median(floorOut),
                Median(engineOut), Median(engineOut) / Median(floorOut));
    std::printf("  restore: floor %8.3f s  engine %8.3f s  ratio %5.2f\n", Median(floorIn), Median(engineIn),
                Median(engineIn) / Median(floorIn));
    std::printf("  bytes written by one removal: floor %llu, engine %llu; by one restore: engine %llu\n",
                floorWritten, engineWritten, engineRestoreWritten);
    CoUninitialize();
    return 0;
}
