// KVClean.exe as a command-line tool: its output lines and exit codes.
#include "tests/kvctl/fixture.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/text.h"

namespace kvtest {
namespace {

struct Result {
    int code = -1;
    std::string output; // stdout and stderr together
};

Result RunKvClean(const std::wstring& args) {
    Result r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
    kvw::UniqueHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + StageFolder() + L"KVClean.exe\" " + args;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return r;
    kvw::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    writer.Reset();
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0)
        r.output.append(buf, got);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.code = static_cast<int>(code);
    return r;
}

TEST(KvClean, ExitCodesAndDetectionLines) {
    TempFolder program, tree;
    const std::string sample = "a sample for the command-line scanner";
    WriteDefinitions(Dir(program), "version = 1\n[pest 301]\nname = Cli Sample\nhash = " +
                                         std::to_string(sample.size()) + " " + Sha256Hex(sample) + "\n");
    std::wstring folder = L" --folder \"" + Dir(program) + L"\" ";
    WriteBytes(Dir(tree) + L"\\clean.txt", "nothing here");

    Result clean = RunKvClean(folder + L"\"" + Dir(tree) + L"\"");
    EXPECT_EQ(clean.code, 0) << clean.output;

    std::wstring sampleFile = Dir(tree) + L"\\\u00e9chantillon.bin";
    WriteBytes(sampleFile, sample);
    Result found = RunKvClean(folder + L"\"" + Dir(tree) + L"\"");
    EXPECT_EQ(found.code, 1) << found.output;
    EXPECT_NE(found.output.find(Utf8(L"File \"" + sampleFile + L"\"\t301\tCli Sample\n")), std::string::npos)
        << found.output;
    EXPECT_TRUE(Exists(sampleFile));

    Result removed = RunKvClean(L"--remove" + folder + L"\"" + Dir(tree) + L"\"");
    EXPECT_EQ(removed.code, 1) << removed.output;
    EXPECT_NE(removed.output.find(Utf8(L"Removed\tFile \"" + sampleFile + L"\"")), std::string::npos);
    EXPECT_FALSE(Exists(sampleFile));
    EXPECT_EQ(RunKvClean(folder + L"\"" + Dir(tree) + L"\"").code, 0);

    Result help = RunKvClean(L"--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.output.find("Usage: KVClean.exe"), std::string::npos);

    TempFolder empty; // no definitions
    EXPECT_EQ(RunKvClean(L"--folder \"" + Dir(empty) + L"\" \"" + Dir(tree) + L"\"").code, 2);
    EXPECT_EQ(RunKvClean(folder + L"\"" + Dir(tree) + L"\\missing\"").code, 2);
    EXPECT_EQ(RunKvClean(L"--bogus").code, 2);
}

// Several paths: one missing costs nothing of the others; long-path locations are removed; refusals
// carry the engine's reason; --restore puts everything back.
TEST(KvClean, ActsOnEveryPathAndGivesReasons) {
    TempFolder program, a, b, outside;
    const std::string sample = "a sample for the command-line cleaner";
    WriteDefinitions(Dir(program), "version = 1\n[pest 301]\nname = Cli Sample\nhash = " +
                                         std::to_string(sample.size()) + " " + Sha256Hex(sample) + "\n");
    const std::wstring folder = L"--folder \"" + Dir(program) + L"\" ";
    const std::wstring inA = Dir(a) + L"\\one.bin", inB = Dir(b) + L"\\two.bin";
    WriteBytes(inA, sample);
    WriteBytes(inB, sample);
    WriteBytes(Dir(outside) + L"\\target.bin", sample);
    MakeHostLink(Dir(a) + L"\\link.bin", Dir(outside) + L"\\target.bin");

    Result r = RunKvClean(L"--remove " + folder + L"\"" + Dir(a) + L"\" \"" + Dir(a) +
                          L"\\missing\" \"\\\\?\\" + Dir(b) + L"\"");
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find(Utf8(L"cannot find " + Dir(a) + L"\\missing")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(Utf8(L"Removed\tFile \"" + inA + L"\"")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Removed\tFile \"\\\\?\\" + Utf8(inB) + "\""), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(Utf8(L"Not removed\tFile \"" + Dir(a) + L"\\link.bin\"\t")), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("links are never followed"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(inA));
    EXPECT_FALSE(Exists(inB));
    EXPECT_EQ(ReadBytes(Dir(outside) + L"\\target.bin"), sample);

    Result restored = RunKvClean(L"--restore " + folder);
    EXPECT_EQ(restored.code, 0) << restored.output;
    EXPECT_NE(restored.output.find("Restored\t"), std::string::npos) << restored.output;
    EXPECT_EQ(ReadBytes(inA), sample);
    EXPECT_EQ(ReadBytes(inB), sample);
}

// A set too large to be checked whole at load is checked a block at a time as lookups read it. A lookup
// that meets a damaged block must not leave the scan clean: the step fails with the block named, KVClean
// ends with an error, and the next initialisation refuses the set with the reason.
TEST(KvClean, ADamagedBlockOfALargeSetFailsTheScanAndIsRefusedAfterwards) {
    TempFolder program, tree;
    const std::string sample = "the sample whose table entry is damaged";
    std::string source =
        "version = 1\n[pest 401]\nname = Damaged Sample\nhash = " + std::to_string(sample.size()) + " " +
        Sha256Hex(sample) + "\n";
    // 300,000 more signatures (12 MB of table, over the size checked at load), in pests of 1,000.
    std::uint64_t x = 88172645463325252ull;
    for (int pest = 0; pest < 300; ++pest) {
        source += "[pest " + std::to_string(1000 + pest) + "]\nname = Decoy " + std::to_string(pest) + "\n";
        for (int i = 0; i < 1000; ++i) {
            std::string hex;
            for (int part = 0; part < 4; ++part) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                char buf[17];
                snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(x));
                hex += buf;
            }
            source += "hash = " + std::to_string(100000 + x % 5000000) + " " + hex + "\n";
        }
    }
    WriteDefinitions(Dir(program), source);
    const std::wstring kvfile = Dir(program) + L"\\kvfile.dat";
    std::string bytes = ReadBytes(kvfile);
    ASSERT_GT(bytes.size(), kv::kVerifyAtLoadBytes);
    const kv::Digest digest = kv::Sha256::Of(sample.data(), sample.size());
    // The table follows the head (whose directory may hold the same key as a block's first).
    const size_t entry =
        bytes.rfind(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()));
    ASSERT_NE(entry, std::string::npos);
    bytes[entry + 5] ^= 0x01;
    WriteBytes(kvfile, bytes);
    WriteBytes(Dir(tree) + L"\\sample.bin", sample);

    const std::wstring args = L"--folder \"" + Dir(program) + L"\" \"" + Dir(tree) + L"\"";
    for (int run = 0; run < 2; ++run) { // every run, not only the first
        Result r = RunKvClean(args);
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_NE(r.output.find("kvfile.dat: signature block "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("is damaged"), std::string::npos) << r.output;
    }

    // In the engine: the scanner initialises (the block is not read yet), the scan fails with the reason,
    // and a scanner initialised afterwards refuses the set.
    kvw::Bstr dir(Dir(program) + L"\\"), path(Dir(tree));
    RecordingCallback cb; // outlives the scanner that calls it
    auto scanner = Create<IScanner>(CLSID_Scanner);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(scanner.Get(), 20, dir.Get(), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(CallSlot(scanner.Get(), 8, cb.Get()), S_OK);
    VARIANT_BOOL done = VARIANT_TRUE;
    EXPECT_TRUE(FAILED(CallSlot(scanner.Get(), 9, path.Get(), VARIANT_BOOL(VARIANT_TRUE), &done)));
    EXPECT_NE(LastReason().find(L"kvfile.dat: signature block "), std::wstring::npos);
    EXPECT_EQ(cb.completes, 0) << "the step does not end as complete";
    EXPECT_TRUE(cb.detections.empty());

    auto next = Create<IScanner>(CLSID_Scanner);
    ok = VARIANT_TRUE;
    ASSERT_EQ(CallSlot(next.Get(), 20, dir.Get(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    const std::wstring reason = LastReason();
    EXPECT_NE(reason.find(L"kvfile.dat: signature block "), std::wstring::npos) << Utf8(reason);
}

} // namespace
} // namespace kvtest
