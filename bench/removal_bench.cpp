// kvremovalbench.exe STAGE_DIR WORK_DIR N [RUNS [LAYOUT [COOKIES]]]: removal and restore of the cookies of N
// tracker hosts of one cookie store (three rows a host, among 20,000 ordinary cookies, or among COOKIES in
// all), by the engine (the exterminator's RemovePest once per host, the quarantine's RestoreSession of the
// session it made) and by the native floor over the same SQLite in the same process: it finds the hosts'
// rows in one pass, then for each host one committed transaction copies its rows by rowid into a backup
// database and deletes them (restore: copies them back and deletes them from the backup). LAYOUT is
// chromium (the default), chromium-noindex (its store without the index that leads with the host),
// firefox or firefox-wal. Each run starts from the same store. Prints each side's median of RUNS (default
// 3) and their ratio, and the bytes the process wrote for each side (from its I/O counters).
// kvremovalbench.exe STAGE_DIR WORK_DIR N RUNS files: the same for N files of 1 to 16 KiB in one folder.
#include "bench_support.h"

#include "base/win/com.h"
#include "tests/support/test_support.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/cookies.h"
#include "kvctl/core/definitions.h"
#include "kvctl/core/text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

using Microsoft::WRL::ComPtr;
namespace fs = std::filesystem;

using bench::Median;

namespace {

constexpr const char* kBench = "kvremovalbench";

// The bytes the process has written through the host's system calls.
unsigned long long BytesWritten() {
    testing_support::HostIo io;
    return testing_support::ReadHostIo(io) ? io.written : 0;
}

struct Timed {
    double seconds = 0;
    unsigned long long written = 0;
};

Timed Measure(const char* what, const std::function<bool()>& f) {
    const unsigned long long before = BytesWritten();
    bool done = false;
    Timed t;
    t.seconds = bench::Seconds([&] { done = f(); });
    if (!done) {
        std::fprintf(stderr, "kvremovalbench: %s failed\n", what);
        std::exit(1);
    }
    t.written = BytesWritten() - before;
    return t;
}

std::string Host(int i) {
    std::string host(".tracker");
    host.append(std::to_string(i)).append(".example");
    return host;
}

// The store: ordinary cookies and three of each tracker host.
bool MakeStore(const fs::path& file, int hosts, int ordinary, bench::StoreLayout layout) {
    std::vector<std::string> trackers;
    for (int h = 0; h < hosts; ++h)
        trackers.push_back(Host(h));
    return bench::MakeCookieStore(file, trackers, ordinary, layout);
}

bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The floor's rows of each host in the store and in its backup, by rowid.
struct FloorRows {
    std::vector<std::vector<sqlite3_int64>> store, backup;
};

// The floor's removal (out) or restore: one committed transaction per host over the store and an attached
// backup database, each host's rows copied and deleted by rowid. The removal finds them in one pass over
// the table, and keeps the rowids the copies got in the backup for the restore.
bool NativeMove(const fs::path& store, const fs::path& backup, int hosts, bool out, bench::StoreLayout layout,
                FloorRows& rows) {
    const std::string table = bench::CookieTable(layout), host = bench::HostColumn(layout);
    sqlite3* db = nullptr;
    // CREATE: an attached database is opened with the main one's flags, and the backup is made new.
    if (sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        return false;
    bool ok = Exec(db, "ATTACH '" + backup.string() + "' AS bk");
    if (ok && out) {
        ok = Exec(db,
                  "CREATE TABLE IF NOT EXISTS bk." + table + " AS SELECT * FROM main." + table + " WHERE 0");
        // One pass: every tracker host's rows.
        std::unordered_map<std::string, int> index;
        for (int h = 0; h < hosts; ++h)
            index[Host(h)] = h;
        rows.store.assign(hosts, {});
        rows.backup.assign(hosts, {});
        sqlite3_stmt* all = nullptr;
        ok = ok && sqlite3_prepare_v2(db, ("SELECT rowid, " + host + " FROM main." + table).c_str(), -1, &all,
                                      nullptr) == SQLITE_OK;
        while (ok && sqlite3_step(all) == SQLITE_ROW) {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(all, 1));
            auto it = index.find(text ? text : "");
            if (it != index.end()) rows.store[it->second].push_back(sqlite3_column_int64(all, 0));
        }
        sqlite3_finalize(all);
    }
    const char* from = out ? "main" : "bk";
    const char* to = out ? "bk" : "main";
    sqlite3_stmt *copy = nullptr, *del = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            (std::string("INSERT INTO ") + to + "." + table + " SELECT * FROM " + from + "." +
                             table + " WHERE rowid = ?1")
                                .c_str(),
                            -1, &copy, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            (std::string("DELETE FROM ") + from + "." + table + " WHERE rowid = ?1").c_str(),
                            -1, &del, nullptr) == SQLITE_OK;
    for (int h = 0; ok && h < hosts; ++h) {
        std::vector<sqlite3_int64>& source = out ? rows.store[h] : rows.backup[h];
        std::vector<sqlite3_int64>& target = out ? rows.backup[h] : rows.store[h];
        target.clear();
        ok = Exec(db, "BEGIN IMMEDIATE");
        for (sqlite3_int64 rowid : source) {
            for (sqlite3_stmt* s : {copy, del}) {
                sqlite3_bind_int64(s, 1, rowid);
                ok = ok && sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db) == 1;
                if (s == copy) target.push_back(sqlite3_last_insert_rowid(db));
                sqlite3_reset(s);
            }
        }
        ok = ok && source.size() == 3 && Exec(db, "COMMIT");
    }
    if (!ok) std::fprintf(stderr, "kvremovalbench: %s\n", sqlite3_errmsg(db));
    sqlite3_finalize(copy);
    sqlite3_finalize(del);
    sqlite3_close(db);
    return ok;
}

int Remaining(const fs::path& store, bench::StoreLayout layout) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       (std::string("SELECT count(*) FROM ") + bench::CookieTable(layout) + " WHERE " +
                        bench::HostColumn(layout) + " LIKE '.tracker%'")
                           .c_str(),
                       -1, &s, nullptr);
    int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

// The times of the floor and of the engine, removal (out) and restore (in), one of each a run.
struct Runs {
    std::vector<double> floorOut, floorIn, engineOut, engineIn;

    void PrintRun() const {
        std::fprintf(stderr, "  run %zu: floor %.2f s / %.2f s, engine %.2f s / %.2f s\n", engineIn.size(),
                     floorOut.back(), floorIn.back(), engineOut.back(), engineIn.back());
    }
    void PrintMedians() const {
        std::printf("  removal: floor %8.3f s  engine %8.3f s  ratio %5.2f\n", Median(floorOut),
                    Median(engineOut), Median(engineOut) / Median(floorOut));
        std::printf("  restore: floor %8.3f s  engine %8.3f s  ratio %5.2f\n", Median(floorIn),
                    Median(engineIn), Median(engineIn) / Median(floorIn));
    }
};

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
    Runs times;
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
        times.floorOut.push_back(t.seconds);
        floorWritten = t.written;
        times.floorIn.push_back(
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
        ComPtr<IExterminator> ex = bench::NewExterminator(kBench, program);
        t = Measure("the engine's removal", [&] {
            for (int i = 0; i < files; ++i) {
                kvw::Bstr location(L"File \"" + name(i) + L"\"");
                VARIANT_BOOL removed = VARIANT_FALSE;
                ex->RemovePest(pest, location.Get(), VARIANT_FALSE, &removed);
                if (removed == VARIANT_FALSE) {
                    std::fwprintf(stderr, L"kvremovalbench: %ls not removed: %ls\n", name(i).c_str(),
                                  bench::LastReason().c_str());
                    return false;
                }
            }
            return none();
        });
        times.engineOut.push_back(t.seconds);
        engineWritten = t.written;
        times.engineIn.push_back(Measure("the engine's restore", [&] {
                                     const bool restored =
                                         bench::RestoreFirstSession(bench::NewQuarantine(program).Get());
                                     return restored && all();
                                 }).seconds);
        times.PrintRun();
    }
    std::printf("files %d (1 to 16 KiB), median of %d runs:\n", files, runs);
    times.PrintMedians();
    std::printf("  bytes written by one removal: floor %llu, engine %llu\n", floorWritten, engineWritten);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kvremovalbench STAGE_DIR WORK_DIR N [RUNS [LAYOUT [COOKIES]]]\n"
                             "       kvremovalbench STAGE_DIR WORK_DIR N RUNS files\n");
        return 2;
    }
    const base::win::ComApartment apartment;
    const fs::path stage(argv[1]), work(argv[2]);
    const int hosts = std::stoi(argv[3]);
    const int runs = argc > 4 ? std::stoi(argv[4]) : 3;
    const std::wstring mode = argc > 5 ? argv[5] : L"chromium";
    bench::StoreLayout layout = bench::StoreLayout::Chromium;
    if (mode != L"files" && !bench::LayoutFromName(mode, layout)) {
        std::fprintf(stderr, "kvremovalbench: %ls is no store layout\n", mode.c_str());
        return 2;
    }
    const int ordinary = argc > 6 ? std::stoi(argv[6]) - 3 * hosts : 20000;
    kv::Definitions defs;
    if (!bench::LoadDefinitions(kBench, stage, defs)) return 2;
    std::int32_t pest = 0;
    defs.ForEachPest([&](const kv::PestInfo& p) {
        if (pest == 0) pest = p.id;
    });
    const fs::path program = work / "program";
    fs::remove_all(work);
    if (!bench::WriteDefinitions(program, defs)) {
        std::fprintf(stderr, "kvremovalbench: cannot write the definitions into %ls\n", program.c_str());
        return 2;
    }
    if (mode == L"files") {
        return FileBench(program, work, hosts, runs, pest);
    }
    const bool firefox = layout == bench::StoreLayout::Firefox || layout == bench::StoreLayout::FirefoxWal;
    const fs::path store = firefox ? work / "Firefox" / "Profiles" / "bench.default" / "cookies.sqlite"
                                   : work / "User Data" / "Default" / "Network" / "Cookies";
    const fs::path original = work / "store.original", backup = work / "backup.db";
    if (ordinary < 0 || !MakeStore(original, hosts, ordinary, layout)) {
        std::fprintf(stderr, "kvremovalbench: cannot make the store\n");
        return 2;
    }
    // A fresh copy of the store, without the files SQLite may have left beside it.
    auto freshStore = [&] {
        fs::create_directories(store.parent_path());
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            fs::remove(store.string() + suffix);
        fs::copy_file(original, store);
    };

    Runs times;
    unsigned long long floorWritten = 0, engineWritten = 0, engineRestoreWritten = 0;
    for (int r = 0; r < runs; ++r) {
        // The floor.
        freshStore();
        fs::remove(backup);
        FloorRows rows;
        Timed t = Measure("the floor's removal", [&] {
            return NativeMove(store, backup, hosts, true, layout, rows) && Remaining(store, layout) == 0;
        });
        times.floorOut.push_back(t.seconds);
        floorWritten = t.written;
        times.floorIn.push_back(Measure("the floor's restore", [&] {
                                    return NativeMove(store, backup, hosts, false, layout, rows) &&
                                           Remaining(store, layout) == 3 * hosts;
                                }).seconds);

        // The engine.
        freshStore();
        fs::remove_all(program / "Quarantine");
        ComPtr<IExterminator> ex = bench::NewExterminator(kBench, program);
        t = Measure("the engine's removal", [&] {
            for (int h = 0; h < hosts; ++h) {
                kvw::Bstr location(kv::MakeCookieRowsLocation(store.wstring(), kv::Utf8ToWide(Host(h))));
                VARIANT_BOOL removed = VARIANT_FALSE;
                ex->RemovePest(pest, location.Get(), VARIANT_FALSE, &removed);
                if (removed == VARIANT_FALSE) {
                    std::fwprintf(stderr, L"kvremovalbench: %hs not removed: %ls\n", Host(h).c_str(),
                                  bench::LastReason().c_str());
                    return false;
                }
            }
            ex.Reset(); // the removal ends: the store is free again
            return Remaining(store, layout) == 0;
        });
        times.engineOut.push_back(t.seconds);
        engineWritten = t.written;
        ComPtr<IQuarantine> q = bench::NewQuarantine(program);
        t = Measure("the engine's restore", [&] {
            return bench::RestoreFirstSession(q.Get()) && Remaining(store, layout) == 3 * hosts;
        });
        times.engineIn.push_back(t.seconds);
        engineRestoreWritten = t.written;
        times.PrintRun();
    }
    const unsigned long long storeBytes = fs::file_size(original);
    std::printf("%s store, hosts %d (%d rows among %d, store %llu bytes), median of %d runs:\n",
                bench::LayoutName(layout), hosts, 3 * hosts, ordinary + 3 * hosts, storeBytes, runs);
    times.PrintMedians();
    std::printf("  bytes written by one removal: floor %llu, engine %llu; by one restore: engine %llu\n",
                floorWritten, engineWritten, engineRestoreWritten);
    return 0;
}
