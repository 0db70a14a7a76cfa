// The pest database: names, categories, risk levels, recommendations and descriptions from kvinfo.dat.
#include "kvctl/com/classes.h"
#include "kvctl/platform/com_object.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/definition_cache.h"
#include "kvctl/platform/com_error.h"
#include "kvctl/shared/update_commit.h"
#include "kvctl/platform/words.h"

namespace kvw {
namespace {

class PestInfoObject final : public ComObject<IPestInfo> {
public:
    explicit PestInfoObject(kv::PestInfo info) : info_(std::move(info)) {}
    KV_RESERVED(7)
    KV_RESERVED(8)
    KV_RESERVED(9)
    KV_RESERVED(10)
    KV_RESERVED(12)
    KV_RESERVED(13)
    KV_RESERVED(14)
    KV_RESERVED(16)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(20)
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override { return Out(name, info_.name); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* d) override { return Out(d, info_.description); }
    HRESULT STDMETHODCALLTYPE GetCategory(BSTR* c) override { return Out(c, info_.category); }

private:
    static HRESULT Out(BSTR* out, const std::wstring& s) {
        if (!out) return E_POINTER;
        *out = ToBstr(s);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    kv::PestInfo info_;
};

class PestDatabase final : public ComObject<IPestDatabase>, public IDefinitionsVersion {
public:
    // IDefinitionsVersion beside the interfaces every engine class answers.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv || riid != __uuidof(IDefinitionsVersion)) return ComObject::QueryInterface(riid, ppv);
        *ppv = static_cast<IDefinitionsVersion*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ComObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ComObject::Release(); }

    HRESULT STDMETHODCALLTYPE GetDefinitionsVersion(ULONG* version) override {
        KV_TRY
        if (!version) return E_POINTER;
        *version = 0;
        if (!ready_) return S_OK;
        // The window asks after an update it just applied: the files as they are now, not 100 ms ago.
        Refresh(true);
        *version = defs_->version;
        return S_OK;
        KV_CATCH
    }

    KV_RESERVED(8)
    KV_RESERVED(9)
    KV_RESERVED(10)
    KV_RESERVED(11)
    KV_RESERVED(14)
    KV_RESERVED(15)
    KV_RESERVED(18)
    KV_RESERVED(19)
    KV_RESERVED(20)
    KV_RESERVED(21)
    KV_RESERVED(22)
    KV_RESERVED(23)
    KV_RESERVED(24)
    KV_RESERVED(25)
    KV_RESERVED(26)
    KV_RESERVED(27)
    KV_RESERVED(28)
    KV_RESERVED(29)
    KV_RESERVED(30)
    KV_RESERVED(31)
    KV_RESERVED(32)
    KV_RESERVED(33)
    KV_RESERVED(34)

    HRESULT STDMETHODCALLTYPE Initialize(BSTR folder, VARIANT_BOOL* result) override {
        KV_TRY
        folder_ = FromBstr(folder);
        UseLanguageOf(folder_);
        if (!folder_.empty()) RepairInterruptedUpdate(folder_, kRepairWaitMs);
        checked_ = GetTickCount64();
        std::string error;
        SharedDefinitions defs = LoadSharedDefinitions(folder_, error);
        ready_ = defs != nullptr;
        if (ready_) defs_ = std::move(defs);
        if (result) *result = ToVb(ready_);
        return S_OK;
        KV_CATCH
    }
    KV_IS_INITIALIZED
    HRESULT STDMETHODCALLTYPE GetPestInfo(LONG pestId, IPestInfo** pest) override {
        KV_TRY
        if (!pest) return E_POINTER;
        *pest = nullptr;
        const std::optional<kv::PestInfo> info = Find(pestId);
        if (!info) return S_OK; // unknown pest: an empty reference, not an error
        auto* obj = MakeObject<PestInfoObject>(*info);
        if (!obj) return E_OUTOFMEMORY;
        *pest = obj;
        return S_OK;
        KV_CATCH
    }
    HRESULT STDMETHODCALLTYPE GetRiskLevel(LONG pestId, BSTR* level) override {
        return Field(pestId, level, &kv::PestInfo::risk);
    }
    HRESULT STDMETHODCALLTYPE GetRecommendation(LONG pestId, BSTR* rec) override {
        return Field(pestId, rec, &kv::PestInfo::recommendation);
    }

private:
    HRESULT Field(LONG pestId, BSTR* out, std::wstring kv::PestInfo::*member) {
        KV_TRY
        if (!out) return E_POINTER;
        const std::optional<kv::PestInfo> info = Find(pestId);
        *out = ToBstr(info ? (*info).*member : std::wstring());
        return *out ? S_OK : E_OUTOFMEMORY;
        KV_CATCH
    }

    // An applied update replaces the files, and the scanner reports pests of the new definitions from its
    // next step, so their names must be known from then on too. A scan asks three questions a detection,
    // thousands of times in a row: the files are looked at no more often than this, except for a pest the
    // definitions held do not know, which an update may have just brought (its name must show at once).
    static constexpr ULONGLONG kRecheckMs = 100;

    std::optional<kv::PestInfo> Find(LONG pestId) {
        if (!ready_) return std::nullopt;
        Refresh(false);
        std::optional<kv::PestInfo> info = defs_->FindPest(pestId);
        if (!info && Refresh(true)) info = defs_->FindPest(pestId);
        return info;
    }

    // Takes new definitions once they load whole; a set caught half-replaced is tried again next time,
    // and meanwhile the definitions already held keep answering. True when new definitions were taken.
    bool Refresh(bool now) {
        const ULONGLONG tick = GetTickCount64();
        if (!now && tick - checked_ < kRecheckMs) return false;
        checked_ = tick;
        std::string error;
        SharedDefinitions fresh = LoadSharedDefinitions(folder_, error);
        if (!fresh || fresh == defs_) return false;
        defs_ = std::move(fresh);
        return true;
    }

    bool ready_ = false;
    std::wstring folder_;
    ULONGLONG checked_ = 0;
    SharedDefinitions defs_ = NoDefinitions();
};

} // namespace

HRESULT CreatePestDatabase(REFIID riid, void** ppv) {
    return CreateInstance<PestDatabase>(riid, ppv);
}

} // namespace kvw
