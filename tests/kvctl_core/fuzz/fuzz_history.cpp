// History files. The fuzzer's bytes are the fields of records; the harness writes them as frames with
// valid checks, so parsing reaches the record bodies, and flag bits damage what it built: a frame cut
// off at the end, a flipped byte in a frame, raw bytes between frames, a body of raw bytes under valid
// checks. Every record that parses must encode to the frame it came from's record again, and a cut-off
// frame at the end must never cost a record before it.
#include "fuzz_support.h"

#include "kvctl/core/history.h"
#include "kvctl/core/text.h"

namespace {

std::wstring Text(FuzzInput& in) {
    return kv::Utf8ToWide(in.Bytes());
}

kv::HistoryRecord Record(FuzzInput& in) {
    kv::HistoryRecord r;
    r.time = in.U64();
    r.kind = static_cast<kv::HistoryKind>(in.U8());
    r.outcome = static_cast<kv::HistoryOutcome>(in.U8());
    r.origin = Text(in);
    r.subject = Text(in);
    r.message = Text(in);
    r.examined = in.U64();
    for (unsigned n = in.U8() % 8; n > 0; --n) {
        const auto role = static_cast<kv::HistoryRole>(in.U8() % (kv::kLastHistoryRole + 2));
        const auto pest = static_cast<std::int32_t>(in.U32());
        const std::wstring name = Text(in), location = Text(in), reason = Text(in);
        r.Add(role, pest, name, location, reason);
    }
    return r;
}

} // namespace

std::vector<std::string> FuzzSeeds() {
    std::string a(1, '\0'); // no flags
    a += std::string(8, '\1') + "\x01\x01" + "\x07KVClean" + "\x04path" + "" + std::string(1, '\0');
    a += std::string(8, '\2') + "\x02" + "\x01\x01\x00\x00\x00\x03Foo\x0C" "File \"C:\\x\"" "\x00";
    a += "\x02\x00\x00\x00\x00\x00" "\x05Store\x06in use";
    return {a, std::string("\x0F") + a.substr(1) + a.substr(1)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t flags = in.U8();
    std::vector<kv::HistoryRecord> written;
    std::string file;
    for (int i = 0; i < 4 && !in.Empty(); ++i) {
        written.push_back(Record(in));
        file += kv::EncodeHistoryRecord(written.back());
        if (flags & 0x10) file += in.Bytes(); // raw bytes between frames
    }
    const std::size_t whole = file.size();
    if ((flags & 0x01) && !file.empty()) file[in.U32() % file.size()] ^= static_cast<char>(1 + in.U8() % 255);
    std::string cut;
    if (flags & 0x02) {
        const std::string last = kv::EncodeHistoryRecord(Record(in));
        cut = last.substr(0, in.U32() % last.size());
    }
    if (flags & 0x04) file += in.Rest(); // anything at all after the frames

    const kv::HistoryFile parsed = kv::ParseHistoryFile(file + cut);
    KV_FUZZ_REQUIRE(parsed.goodEnd <= file.size() + cut.size());
    KV_FUZZ_REQUIRE(parsed.damagedBytes <= file.size() + cut.size());
    for (const auto& r : parsed.records) {
        // What parsed is a record as the writer writes it.
        const auto again = kv::ParseHistoryFile(kv::EncodeHistoryRecord(r));
        KV_FUZZ_REQUIRE(again.records.size() == 1 && again.records[0] == r);
        kv::HistoryRecordJson(r, L"summary");
    }
    if (!(flags & 0x15)) {
        // Nothing damaged: every record comes back, and a frame cut off at the end is only that.
        KV_FUZZ_REQUIRE(parsed.records.size() == written.size());
        KV_FUZZ_REQUIRE(parsed.goodEnd == whole);
        KV_FUZZ_REQUIRE(parsed.tornTail == !cut.empty());
        for (std::size_t i = 0; i < written.size(); ++i)
            KV_FUZZ_REQUIRE(parsed.records[i].time == written[i].time &&
                            parsed.records[i].objects.size() == written[i].objects.size());
    }
    return 0;
}
