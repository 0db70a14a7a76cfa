// The COM server as the application sees it: registration, creation by class id, the vtable slots,
// readiness, the pest database, the excluder and the updater.
#include "tests/kvctl/fixture.h"
#include "kvctl/platform/files.h"
#include "base/win/com.h"

#include "kvctl/core/text.h"

#include <cstring>
#include <map>

namespace kvtest {
namespace {

// Registers the freshly built server once for the whole program and leaves it registered.
class Registration : public ::testing::Environment {
public:
    // The apartment is entered before the staged engine is registered, so every test in the
    // program runs inside it. A registration run that does not end with 0 fails here, with its
    // output streamed into the failure message.
    void SetUp() override {
        ASSERT_TRUE(com_.emplace().Entered());
        const auto regsvr = testing_support::RegisterStagedEngine();
        ASSERT_TRUE(regsvr.EndedWith(0)) << regsvr;
    }
    // Resetting the optional leaves the apartment only after the last test; the registration
    // itself is not undone.
    void TearDown() override { com_.reset(); }

private:
    // Held in an optional so that the apartment is made in SetUp, where an ASSERT can report a
    // failure, and ended in TearDown.
    std::optional<base::win::ComApartment> com_;
};
// gtest takes ownership of the environment. The pointer is kept only so that this call runs during
// static initialisation, before the tests run.
const auto* g_registration = ::testing::AddGlobalTestEnvironment(new Registration);

// The WrongVersion damage case below replaces exactly the first line, "version = 3". Pest 7's risk
// "High" and pest 8's recommendation "ignore" are the values the database test reads back.
const std::string kPestDefs = R"(version = 3
[pest 7]
name = Seven
category = Adware
risk = High
recommendation = delete or ignore
description = Shows ads. http://seven.example/
[pest 8]
name = Eight
category = Spyware
risk = low
recommendation = ignore
)";

// Slots 0 to 6 belong to IUnknown and IDispatch, so each class's own methods start at 7. Every
// slot from 7 to lastSlot that is not listed in used must answer E_NOTIMPL.
struct ClassCase {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    int lastSlot;
    std::vector<int> used;
};
// For example, Excluder covers slots 7 to 17 and uses 7, 8, 9, 10, 12 and 13, so slots 11 and 14
// to 17 are each expected to return E_NOTIMPL.
const ClassCase kClasses[] = {
    {"Scanner", &CLSID_Scanner, &IID_IScanner, 50, {8, 9, 12, 13, 14, 15, 20, 21, 30}},
    {"PestDatabase", &CLSID_PestDatabase, &IID_IPestDatabase, 34, {7, 12, 13, 16, 17}},
    {"Excluder", &CLSID_Excluder, &IID_IExcluder, 17, {7, 8, 9, 10, 12, 13}},
    {"ExcludedItem", &CLSID_ExcludedItem, &IID_IExcludedItem, 11, {8, 9}},
    {"Quarantine", &CLSID_Quarantine, &IID_IQuarantine, 26, {14, 15, 23, 24, 25, 26}},
    {"QuarantineSession",
     &CLSID_QuarantineSession,
     &IID_IQuarantineSession,
     14,
     {7, 8, 9, 10, 11, 12, 13, 14}},
    {"QuarantinedItem", &CLSID_QuarantinedItem, &IID_IQuarantinedItem, 16, {7, 11}},
    {"Exterminator", &CLSID_Exterminator, &IID_IExterminator, 28, {7, 16, 25}},
    {"Updater", &CLSID_Updater, &IID_IUpdater, 24, {7, 8, 9, 11, 14, 16}},
};

// Gives the braced text form of the GUID; 64 characters is more than its 39 characters with the
// terminator. The return value of StringFromGUID2 is not checked.
std::wstring ClsidText(const CLSID& c) {
    wchar_t text[64];
    StringFromGUID2(c, text, 64);
    return text;
}

// size is in bytes, as RegGetValueW expects. A null name reads the key's default value. Any
// failure, including a value too long for the buffer, yields "<missing>", which the tests compare
// against.
std::wstring ReadClassesValue(const std::wstring& sub, const wchar_t* name) {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CLASSES_ROOT, sub.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return L"<missing>";
    return buf;
}

// The program's images keep their sections aligned to pages in the file as in memory, so that the loader
// maps them and reads only the pages a run touches (an image aligned to 512 bytes is read whole at every
// start under Wine).
TEST(Server, TheProgramsImagesAreAlignedToPagesInTheFile) {
    for (const wchar_t* name : {L"Scoutra.exe", L"KVClean.exe", L"kvctl.dll"}) {
        const std::string image = ReadBytes(StageFolder() + name);
        // Over 0x400 bytes covers the DOS header. The check on the next bound keeps the copy of
        // the 64-bit NT headers inside the image; memcpy avoids unaligned reads.
        ASSERT_GT(image.size(), 0x400u) << Utf8(name);
        IMAGE_DOS_HEADER dos{};
        std::memcpy(&dos, image.data(), sizeof dos);
        ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE) << Utf8(name);
        ASSERT_LT(static_cast<std::size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64), image.size());
        IMAGE_NT_HEADERS64 nt{};
        std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
        ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE) << Utf8(name);
        // A value of 0x1000 passes both checks, while 0x200 fails this one even where the section
        // alignment is also 0x200.
        EXPECT_EQ(nt.OptionalHeader.FileAlignment % 4096, 0u) << Utf8(name);
        EXPECT_EQ(nt.OptionalHeader.FileAlignment, nt.OptionalHeader.SectionAlignment) << Utf8(name);
    }
}

TEST(Server, RegsvrUnregistersAndRegistersEveryClass) {
    // The engine class is not in kClasses, because it is created only through IDispatch, so it is
    // added here to be checked with the rest.
    std::vector<const CLSID*> all = {&CLSID_KvctlEngine};
    for (auto& c : kClasses)
        all.push_back(c.clsid);
    const auto unregistered = testing_support::RegisterStagedEngine(true);
    ASSERT_TRUE(unregistered.EndedWith(0)) << unregistered;
    for (auto* c : all)
        EXPECT_EQ(ReadClassesValue(L"CLSID\\" + ClsidText(*c) + L"\\InprocServer32", nullptr), L"<missing>");
    ComPtr<IScanner> none;
    EXPECT_EQ(CoCreateInstance(CLSID_Scanner, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner,
                               reinterpret_cast<void**>(none.GetAddressOf())),
              REGDB_E_CLASSNOTREG);
    // Registered again (and left so for the rest of the suite and for other test programs).
    const auto registered = testing_support::RegisterStagedEngine();
    ASSERT_TRUE(registered.EndedWith(0)) << registered;
    for (auto* c : all) {
        std::wstring key = L"CLSID\\" + ClsidText(*c) + L"\\InprocServer32";
        // Compared without case, since the registered path may differ in case from the staged one.
        EXPECT_TRUE(kv::EqualNoCase(ReadClassesValue(key, nullptr), StagedEngine())) << Utf8(key);
        EXPECT_EQ(ReadClassesValue(key, L"ThreadingModel"), L"Apartment");
    }
}

TEST(Server, EveryClassIsCreatedWithItsInterfaceAndReservedSlotsAnswerNotImplemented) {
    for (auto& c : kClasses) {
        SCOPED_TRACE(c.name);
        ComPtr<IUnknown> obj;
        ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid,
                                   reinterpret_cast<void**>(obj.GetAddressOf())),
                  S_OK);
        ComPtr<IDispatch> disp;
        // Besides the class's own interface, each object also answers IDispatch.
        EXPECT_EQ(obj.As(&disp), S_OK);
        ComPtr<IUnknown> other;
        // None of these classes implements IID_IScannerCallback, so asking for it must give
        // E_NOINTERFACE.
        EXPECT_EQ(obj->QueryInterface(IID_IScannerCallback, reinterpret_cast<void**>(other.GetAddressOf())),
                  E_NOINTERFACE);
        for (int slot = 7; slot <= c.lastSlot; ++slot)
            if (std::find(c.used.begin(), c.used.end(), slot) == c.used.end()) {
                EXPECT_EQ(CallSlot(obj.Get(), slot), E_NOTIMPL) << "slot " << slot;
            }
    }
    ComPtr<IDispatch> engine;
    EXPECT_EQ(CoCreateInstance(CLSID_KvctlEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(engine.GetAddressOf())),
              S_OK);
}

TEST(Server, PestDatabaseThroughItsSlots) {
    TempFolder folder;
    WriteDefinitions(Dir(folder), kPestDefs);
    auto db = Create<IPestDatabase>(CLSID_PestDatabase);
    VARIANT_BOOL ready = VARIANT_TRUE, ok = VARIANT_FALSE;
    // ready starts as TRUE, so a FALSE result proves the slot wrote it.
    ASSERT_EQ(CallSlot(db.Get(), 12, &ready), S_OK); // IsInitialized before Initialize
    EXPECT_EQ(ready, VARIANT_FALSE);
    kvw::Bstr dir(Dir(folder) + L"\\");
    // Slot 13 initialises the database from the folder, passed with its trailing backslash.
    ASSERT_EQ(CallSlot(db.Get(), 13, dir.Get(), &ok), S_OK);
    ASSERT_EQ(CallSlot(db.Get(), 12, &ready), S_OK);
    EXPECT_EQ(ready, VARIANT_TRUE);

    ComPtr<IUnknown> info;
    // Slot 7 looks a pest up by id and returns an info object; that object's slots 11, 15 and 17
    // give the name, description and category.
    ASSERT_EQ(CallSlot(db.Get(), 7, LONG(7), info.GetAddressOf()), S_OK);
    ASSERT_NE(info, nullptr);
    kvw::Bstr name, description, category, risk, rec;
    EXPECT_EQ(CallSlot(info.Get(), 11, name.Put()), S_OK);
    EXPECT_EQ(CallSlot(info.Get(), 15, description.Put()), S_OK);
    EXPECT_EQ(CallSlot(info.Get(), 17, category.Put()), S_OK);
    // The info object is released before the comparisons; the strings already read stay valid in
    // their Bstr holders.
    info.Reset();
    EXPECT_EQ(name.Str(), L"Seven");
    EXPECT_EQ(description.Str(), L"Shows ads. http://seven.example/");
    EXPECT_EQ(category.Str(), L"Adware");
    EXPECT_EQ(CallSlot(db.Get(), 16, LONG(7), risk.Put()), S_OK);
    EXPECT_EQ(CallSlot(db.Get(), 17, LONG(8), rec.Put()), S_OK);
    EXPECT_EQ(risk.Str(), L"High");
    EXPECT_EQ(rec.Str(), L"ignore");

    // A non-null start value, so that the check below proves the slot wrote null rather than
    // leaving the pointer untouched.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CallSlot(db.Get(), 7, LONG(9999), &none), S_OK); // unknown pest: empty reference
    EXPECT_EQ(none, nullptr);
}

TEST(Server, DamagedOrMissingDefinitionsLeaveEveryObjectNotInitialised) {
    enum class Damage { Truncate, FlipByte, Delete, WrongVersion };
    // Four kinds of damage times five files gives 20 runs, each on a freshly written folder.
    for (Damage damage : {Damage::Truncate, Damage::FlipByte, Damage::Delete, Damage::WrongVersion}) {
        for (const wchar_t* file :
             {L"kvinfo.dat", L"kvfile.dat", L"kvloc.dat", L"kvsrindex.dat", L"langv5.dat"}) {
            SCOPED_TRACE(Utf8(file) + " damage " + std::to_string(int(damage)));
            TempFolder folder;
            WriteDefinitions(Dir(folder), kPestDefs);
            std::wstring path = Dir(folder) + L"\\" + file;
            std::string bytes = ReadBytes(path);
            if (damage == Damage::Truncate) WriteBytes(path, bytes.substr(0, bytes.size() / 2));
            if (damage == Damage::FlipByte) {
                bytes[bytes.size() - 1] ^= 1;
                WriteBytes(path, bytes);
            }
            if (damage == Damage::Delete) DeleteFileW(path.c_str());
            if (damage == Damage::WrongVersion) {
                TempFolder other;
                // Writes a second definition set whose only change is "version = 4", then copies
                // just this one file over, so the folder mixes versions.
                WriteDefinitions(Dir(other), "version = 4\n" + kPestDefs.substr(kPestDefs.find('\n') + 1));
                WriteBytes(path, ReadBytes(Dir(other) + L"\\" + file));
            }
            kvw::Bstr dir(Dir(folder) + L"\\");
            VARIANT_BOOL ok, ready;
            auto scanner = Create<IScanner>(CLSID_Scanner);
            auto db = Create<IPestDatabase>(CLSID_PestDatabase);
            auto ext = Create<IExterminator>(CLSID_Exterminator);
            auto upd = Create<IUpdater>(CLSID_Updater);
            // The results of Initialize are ignored; only the readiness afterwards is asserted.
            scanner->Initialize(dir.Get(), &ok);
            db->Initialize(dir.Get(), &ok);
            ext->Initialize(dir.Get(), dir.Get(), dir.Get(), dir.Get(), &ok);
            upd->Initialize(dir.Get(), nullptr, 0, &ok);
            // The scanner's readiness is read through slot 21.
            ASSERT_EQ(CallSlot(scanner.Get(), 21, &ready), S_OK);
            EXPECT_EQ(ready, VARIANT_FALSE);
            db->IsInitialized(&ready);
            EXPECT_EQ(ready, VARIANT_FALSE);
            ext->IsInitialized(&ready);
            EXPECT_EQ(ready, VARIANT_FALSE);
            upd->IsInitialized(&ready);
            EXPECT_EQ(ready, VARIANT_FALSE);
            // A scan on a scanner that is not ready fails cleanly.
            VARIANT_BOOL done = VARIANT_TRUE;
            EXPECT_TRUE(FAILED(scanner->ScanRegistry(&done)));
            EXPECT_EQ(done, VARIANT_FALSE);
        }
    }
}

TEST(Server, UpdaterIsReadyAndAnUnreachableIndexFailsWithItsOwnText) {
    TempFolder folder;
    // The [text] entry supplies the prefix expected at the start of the error description.
    WriteDefinitions(Dir(folder), kPestDefs + "[text]\nUpdateIndexUnavailable = No updates here\n");
    auto upd = Create<IUpdater>(CLSID_Updater);
    // Port 1 on the loopback address is expected to refuse the connection; WinHTTP reports this as
    // error 12029.
    kvw::Bstr dir(Dir(folder) + L"\\"), index(std::wstring(L"http://127.0.0.1:1/index"));
    VARIANT_BOOL ok = VARIANT_FALSE, ready = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(upd.Get(), 7, dir.Get(), index.Get(), LONG(0), &ok), S_OK);
    ASSERT_EQ(CallSlot(upd.Get(), 8, &ready), S_OK);
    EXPECT_EQ(ready, VARIANT_TRUE);
    // Both outputs start at 5, so the check proves count is reset to 0 on failure; second is not
    // checked.
    LONG count = 5, second = 5;
    EXPECT_TRUE(FAILED(CallSlot(upd.Get(), 11, &count, &second)));
    EXPECT_EQ(count, 0);
    ComPtr<IErrorInfo> info;
    // Takes the error info the failing call left on the thread.
    ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
    kvw::Bstr description, message;
    info->GetDescription(description.Put());
    EXPECT_EQ(description.Str().rfind(L"No updates here: ", 0), 0u) << Utf8(description.Str());
    // WinHTTP's failure in words, with its number: not a bare "(error 12029)".
    EXPECT_NE(description.Str().find(L"could not be established, WinHTTP error 12029"), std::wstring::npos)
        << Utf8(description.Str());
    // Slot 9 gives the updater's last message, which must equal the error description.
    ASSERT_EQ(CallSlot(upd.Get(), 9, message.Put()), S_OK);
    EXPECT_EQ(message.Str(), description.Str());
}

// Slot 8 of an item reads one named field; the names are asked for in the case the list stores
// them.
std::map<std::wstring, std::wstring> ReadEntry(IExcludedItem* item) {
    std::map<std::wstring, std::wstring> out;
    for (const wchar_t* n : {L"PestID", L"PestName", L"Cat"}) {
        kvw::Bstr name{std::wstring(n)}, value;
        EXPECT_EQ(CallSlot(item, 8, name.Get(), value.Put()), S_OK);
        out[n] = value.Str();
    }
    return out;
}

TEST(Server, ExcluderKeepsEntriesWhoseNamesIgnoreCase) {
    TempFolder folder;
    auto excluder = Create<IExcluder>(CLSID_Excluder);
    auto item = Create<IExcludedItem>(CLSID_ExcludedItem);
    kvw::Bstr dir(Dir(folder) + L"\\");
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Slot 7 initialises on the empty folder, and slot 8 reports readiness into the same ok flag.
    ASSERT_EQ(CallSlot(excluder.Get(), 7, dir.Get(), &ok), S_OK);
    ASSERT_EQ(CallSlot(excluder.Get(), 8, &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    IUnknown* first = reinterpret_cast<IUnknown*>(1);
    ASSERT_EQ(CallSlot(excluder.Get(), 12, &first), S_OK);
    EXPECT_EQ(first, nullptr); // empty list

    // Slot 9 of the item sets a named field. Names are given here in lower and upper case to show
    // the item ignores case.
    auto set = [&](const wchar_t* n, const std::wstring& v) {
        kvw::Bstr name{std::wstring(n)}, value(v);
        ASSERT_EQ(CallSlot(item.Get(), 9, name.Get(), value.Get()), S_OK);
    };
    // Slot 9 of the excluder adds the item's current fields as an entry; r tells whether it was
    // added.
    auto add = [&] {
        VARIANT_BOOL r = VARIANT_FALSE;
        EXPECT_EQ(CallSlot(excluder.Get(), 9, item.Get(), &r), S_OK);
        return r;
    };
    set(L"pestid", L"2003");
    set(L"pestname", L"Dunmore \u00c4 Dialer");
    set(L"cat", L"Dialer");
    EXPECT_EQ(add(), VARIANT_TRUE);
    set(L"PESTID", L"2004");
    set(L"PestName", L"Other");
    EXPECT_EQ(add(), VARIANT_TRUE);
    // After the adds no temporary list file is left beside the list.
    EXPECT_FALSE(Exists(Dir(folder) + L"\\kvallow.lst.tmp"));

    // A second excluder on the same folder sees both entries, read back as "PestID".
    auto again = Create<IExcluder>(CLSID_Excluder);
    again->Initialize(dir.Get(), &ok);
    std::vector<std::map<std::wstring, std::wstring>> entries;
    IExcludedItem* e = nullptr;
    // Slot 12 gives the first entry and slot 13 the next. Each returned reference is adopted, and
    // exchange clears e so every call starts with a null out parameter.
    for (CallSlot(again.Get(), 12, &e); e; CallSlot(again.Get(), 13, &e))
        entries.push_back(ReadEntry(base::win::AdoptNew(std::exchange(e, nullptr)).Get()));
    // The entries come back in the order they were added.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0][L"PestID"], L"2003");
    EXPECT_EQ(entries[0][L"PestName"], L"Dunmore \u00c4 Dialer");
    EXPECT_EQ(entries[0][L"Cat"], L"Dialer");
    EXPECT_EQ(entries[1][L"PestID"], L"2004");

    // RemoveItem takes off every entry of the pest, whatever else the item says.
    set(L"PestID", L"2003");
    set(L"PestName", L"");
    VARIANT_BOOL removed = VARIANT_FALSE;
    ASSERT_EQ(CallSlot(excluder.Get(), 10, item.Get(), &removed), S_OK);
    EXPECT_EQ(removed, VARIANT_TRUE);
    // The removal made through the first excluder is seen by the second one on the same folder:
    // only 2004 is left.
    again->GetFirstItem(&e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ReadEntry(base::win::AdoptNew(std::exchange(e, nullptr)).Get())[L"PestID"], L"2004");
    again->GetNextItem(&e);
    EXPECT_EQ(e, nullptr);

    // No pest id, nothing allowed.
    auto blank = Create<IExcludedItem>(CLSID_ExcludedItem);
    VARIANT_BOOL r = VARIANT_TRUE;
    EXPECT_EQ(excluder->AddItem(blank.Get(), &r), S_OK);
    EXPECT_EQ(r, VARIANT_FALSE);
}

} // namespace
} // namespace kvtest
