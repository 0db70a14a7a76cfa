// The excluder (allow list) and its items. Entries are property sets; names are matched without regard to
// case. The list lives in kvallow.lst of the program folder and is rewritten atomically on every change.
#include "kvctl/com/classes.h"
#include "kvctl/platform/com_object.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/allow_list.h"
#include "kvctl/platform/com_error.h"

#include "kvctl/core/allowlist.h"
#include "kvctl/platform/words.h"

namespace kvw {
namespace {

// Lets the excluder copy every property of an item of ours, not only the ones it knows by name.
MIDL_INTERFACE("3B0F4D7E-6A51-4C0B-9E53-0C9D4C7A2E11")
IKvPropertySource : public IUnknown {
public:
    virtual const kv::AllowEntry& STDMETHODCALLTYPE Entry() = 0;
};
// The same id as the MIDL_INTERFACE declaration above; QueryInterface and ReadItem compare against
// this constant.
constexpr IID IID_IKvPropertySource = {
    0x3B0F4D7E, 0x6A51, 0x4C0B, {0x9E, 0x53, 0x0C, 0x9D, 0x4C, 0x7A, 0x2E, 0x11}};

// An item holding one allow-list entry; it answers IKvPropertySource too, so the excluder can copy
// the entry whole instead of reading it one property at a time.
class ExcludedItem final : public ComObject<IExcludedItem>, public IKvPropertySource {
public:
    ExcludedItem() = default;
    explicit ExcludedItem(kv::AllowEntry e) : entry_(std::move(e)) {}
    KV_RESERVED(7)
    KV_RESERVED(10)
    KV_RESERVED(11)

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // ComObject<IExcludedItem> knows only the IExcludedItem side, so this id is served here; a
        // null ppv falls through to the base call.
        if (ppv && riid == IID_IKvPropertySource) {
            *ppv = static_cast<IKvPropertySource*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject<IExcludedItem>::QueryInterface(riid, ppv);
    }
    // Both bases route AddRef and Release to the single count kept by ComObject<IExcludedItem>.
    ULONG STDMETHODCALLTYPE AddRef() override { return ComObject<IExcludedItem>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ComObject<IExcludedItem>::Release(); }

    HRESULT STDMETHODCALLTYPE GetProperty(BSTR name, BSTR* value) override {
        KV_TRY
        if (!value) return E_POINTER;
        *value = ToBstr(entry_.Get(FromBstr(name)));
        // A null BSTR back from ToBstr is reported as E_OUTOFMEMORY.
        return *value ? S_OK : E_OUTOFMEMORY;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, BSTR value) override {
        KV_TRY
        std::wstring n = FromBstr(name);
        // A property must have a name; its value is stored as given, even when empty.
        if (n.empty()) return Fail(E_INVALIDARG, Say("PropertyNeedsName"));
        entry_.Set(n, FromBstr(value));
        return S_OK;
        KV_CATCH
    }
    const kv::AllowEntry& STDMETHODCALLTYPE Entry() override { return entry_; }

private:
    kv::AllowEntry entry_;
};

// Reads the properties of any IExcludedItem: all of them from one of ours, the known ones otherwise.
kv::AllowEntry ReadItem(IExcludedItem* item) {
    Microsoft::WRL::ComPtr<IKvPropertySource> own;
    // One of our own items: every property of its entry is copied, including ones unknown by name
    // here.
    if (SUCCEEDED(item->QueryInterface(IID_IKvPropertySource, reinterpret_cast<void**>(own.GetAddressOf()))))
        return own->Entry();
    kv::AllowEntry e;
    // A foreign item is asked only for these three; a failed call or an empty value leaves that
    // property out.
    for (const wchar_t* name : {L"PestID", L"PestName", L"Cat"}) {
        Bstr n{std::wstring(name)}, v;
        if (SUCCEEDED(item->GetProperty(n.Get(), v.Put())) && !v.Str().empty()) e.Set(name, v.Str());
    }
    return e;
}

class Excluder final : public ComObject<IExcluder> {
public:
    KV_RESERVED(11)
    KV_RESERVED(14)
    KV_RESERVED(15)
    KV_RESERVED(16)
    KV_RESERVED(17)

    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) override {
        KV_TRY
        folder_ = WithBackslash(FromBstr(folder));
        UseLanguageOf(folder_);
        DWORD attrs =
            folder_.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(LongPath(folder_).c_str());
        // Ready only when the path exists and is a directory; Initialize answers S_OK either way,
        // and result carries the outcome.
        ready_ = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
        if (result) *result = ToVb(ready_);
        return S_OK;
        KV_CATCH
    }
    KV_IS_INITIALIZED
    HRESULT STDMETHODCALLTYPE AddItem(IExcludedItem* item, VARIANT_BOOL* result) override {
        KV_TRY
        if (result) *result = VARIANT_FALSE;
        if (!ready_) return Fail(E_FAIL, Say("ExcluderNotReady"));
        if (!item) return E_POINTER;
        kv::AllowEntry entry = ReadItem(item);
        std::int32_t id;
        if (!ParsePestId(entry.Get(L"PestID"), id)) return S_OK; // nothing to allow without a pest id
        // A missing or unreadable list loads as empty, so the first AddItem creates the file.
        auto list = Load();
        bool present = false;
        // The loop does not stop at the first match: every entry with this id is replaced, so
        // duplicates in the file all take the new entry.
        for (auto& e : list) {
            std::int32_t other;
            if (ParsePestId(e.Get(L"PestID"), other) && other == id) {
                e = entry; // the latest name and category win
                present = true;
            }
        }
        if (!present) list.push_back(entry);
        // result is False when the rewrite fails, even though the method still returns S_OK.
        bool ok = WriteFileAtomic(folder_ + kAllowListFile, kv::SerializeAllowList(list));
        if (result) *result = ToVb(ok);
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE RemoveItem(IExcludedItem* item, VARIANT_BOOL* result) override {
        KV_TRY
        if (result) *result = VARIANT_FALSE;
        if (!ready_) return Fail(E_FAIL, Say("ExcluderNotReady"));
        if (!item) return E_POINTER;
        std::int32_t id;
        if (!ParsePestId(ReadItem(item).Get(L"PestID"), id)) return S_OK;
        auto list = Load();
        auto before = list.size();
        std::erase_if(list, [&](const kv::AllowEntry& e) {
            std::int32_t other;
            return ParsePestId(e.Get(L"PestID"), other) && other == id;
        });
        bool ok =
            list.size() != before && WriteFileAtomic(folder_ + kAllowListFile, kv::SerializeAllowList(list));
        if (result) *result = ToVb(ok);
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetFirstItem(IExcludedItem** item) override {
        KV_TRY
        snapshot_ = ready_ ? Load() : std::vector<kv::AllowEntry>();
        position_ = 0;
        return GetNextItem(item);
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetNextItem(IExcludedItem** item) override {
        KV_TRY
        if (!item) return E_POINTER;
        *item = nullptr;
        // The end of the list is S_OK with *item null, not S_FALSE.
        if (position_ >= snapshot_.size()) return S_OK;
        auto* obj = MakeObject<ExcludedItem>(snapshot_[position_++]);
        if (!obj) return E_OUTOFMEMORY;
        *item = obj;
        return S_OK;
        KV_CATCH
    }

private:
    std::vector<kv::AllowEntry> Load() {
        std::string bytes;
        // The read is limited to 16u << 20 = 16,777,216 bytes; a failed read yields an empty list.
        if (!ReadWholeFile(folder_ + kAllowListFile, bytes, 16u << 20)) return {};
        return kv::ParseAllowList(bytes);
    }
    std::wstring folder_;
    bool ready_ = false;
    std::vector<kv::AllowEntry> snapshot_;
    std::size_t position_ = 0;
};

} // namespace

HRESULT CreateExcluder(REFIID riid, void** ppv) {
    return CreateInstance<Excluder>(riid, ppv);
}

HRESULT CreateExcludedItem(REFIID riid, void** ppv) {
    return CreateInstance<ExcludedItem>(riid, ppv);
}

} // namespace kvw
