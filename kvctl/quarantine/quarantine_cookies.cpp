// The quarantine store: the cookies of one host in a browser's cookie database, taken out and put back as
// rows (kvctl/browsers/cookie_db.h does the SQLite work, each change in one transaction of the store's).
#include "kvctl/quarantine/quarantine_store.h"

#include "kvctl/browsers/cookie_db.h"
#include "kvctl/quarantine/quarantine_io.h"

#include "kvctl/core/cookies.h"
#include "kvctl/core/text.h"

namespace kvw {

bool CaptureCookieRowsObject(const std::wstring& store, const std::wstring& host,
                             std::vector<CapturedObject>& objects, std::wstring& error) {
    objects.clear();
    std::wstring plain;
    if (!kv::NormalizeDrivePath(store, plain) || plain.size() <= 3) {
        error = Say("NotACookiePlace", {store});
        return false;
    }
    kv::CookieRows rows;
    if (!CaptureCookieRows(plain, host, rows, error)) return false;
    CapturedObject o;
    o.meta.type = kv::ObjectType::CookieRows;
    o.meta.path = plain;
    o.meta.valueName = host;
    o.data = kv::EncodeCookieRows(rows);
    // What a restore could not take back is not taken out: one limit for both.
    if (o.data.size() > kv::kMaxCookieRowsSize) {
        error = TooLarge(plain, host);
        return false;
    }
    objects.push_back(std::move(o));
    return true;
}

bool DeleteCapturedCookieRows(const CapturedObject& o, std::wstring& error) {
    kv::CookieRows rows;
    std::string why;
    if (!kv::DecodeCookieRows(o.data, kv::WideToUtf8(o.meta.valueName), rows, why)) {
        error = Say("CookiesNotCapturedWhole", {o.meta.valueName, kv::Utf8ToWide(why)});
        return false;
    }
    return DeleteCookieRows(o.meta.path, o.meta.valueName, rows, error);
}

RowsRestore PutCookieRows(HANDLE session, const kv::QuarantinedObject& o, std::wstring& error) {
    const std::wstring name = Say("CookiesOfHostIn", {o.valueName, o.path});
    if (o.contentSize > kv::kMaxCookieRowsSize) {
        error = Say("StoredDataOfDamaged", {name});
        return RowsRestore::Failed;
    }
    std::string data(static_cast<std::size_t>(o.contentSize), '\0');
    if (!data.empty() && !ReadAt(session, o.contentOffset, data.data(), data.size())) {
        error = Say("CannotReadSessionForCookies", {name});
        return RowsRestore::Failed;
    }
    kv::CodeContent(reinterpret_cast<std::uint8_t*>(data.data()), data.size(), 0);
    kv::CookieRows rows;
    std::string why;
    if (kv::Sha256::Of(data.data(), data.size()) != o.contentSha ||
        !kv::DecodeCookieRows(data, kv::WideToUtf8(o.valueName), rows, why)) {
        error = why.empty() ? Say("StoredDataOfDamaged", {name})
                            : Say("StoredDataOfDamagedWhy", {name, kv::Utf8ToWide(why)});
        return RowsRestore::Failed;
    }
    return RestoreCookieRows(o.path, o.valueName, rows, error);
}

} // namespace kvw
