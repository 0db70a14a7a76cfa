/*
 * Stores the user's on/off options as DWORD values in the registry, and the records of the last
 * scan and last definition update in cfg.ini, and turns those records and the definitions' version
 * into the texts the Information box shows. WriteLastScan writes the time and counts that
 * ReadInformation reads back later. A record missing from cfg.ini shows as the "never" resource
 * text, or as 0 for the counts.
 */
#include "app/settings.h"

#include "base/win/text.h"
#include "base/win/unique.h"

#include "app/program.h"
#include "app/texts.h"
#include "app/trace.h"

const wchar_t kProductKey[] = L"Software\\Tervo Brisko Scoutra";

bool ReadRegBool(HKEY root, const std::wstring& key, const std::wstring& name, bool def) {
    base::win::UniqueKey handle;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, handle.Put()) != ERROR_SUCCESS) return def;
    DWORD type = 0, value = 0, size = sizeof value;
    LONG status =
        RegQueryValueExW(handle.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A value stored with a size other than four bytes also falls back to the default.
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return def;
    return value != 0;
}

void WriteRegBool(HKEY root, const std::wstring& key, const std::wstring& name, bool value) {
    base::win::UniqueKey handle;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, handle.Put(), nullptr) !=
        ERROR_SUCCESS)
        return;
    DWORD data = value ? 1 : 0;
    RegSetValueExW(handle.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                   sizeof data);
}

std::wstring CfgIniPath() {
    return ProgramFolder() + L"cfg.ini";
}

std::wstring CurrentDateTimeText(TimeOfDay time) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return FormatDateTime(now, time);
}

namespace {
std::wstring ReadCfg(const wchar_t* section, const wchar_t* key, const wchar_t* def) {
    wchar_t buffer[2048];
    // The default comes back when the section or key is missing. The returned count excludes the
    // terminating null, and a value longer than 2047 characters arrives cut short.
    DWORD n = GetPrivateProfileStringW(section, key, def, buffer, 2048, CfgIniPath().c_str());
    return std::wstring(buffer, n);
}

void WriteCfg(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
    WritePrivateProfileStringW(section, key, value.c_str(), CfgIniPath().c_str());
}
} // namespace

void WriteLastScan(int items, int objects) {
    WriteCfg(L"LastScan", L"Time", CurrentDateTimeText(TimeOfDay::LongUnlessMidnight));
    WriteCfg(L"LastScan", L"Items", std::to_wstring(items));
    WriteCfg(L"LastScan", L"Objects", std::to_wstring(objects));
}

InformationTexts ReadInformation() {
    InformationTexts texts;
    texts.lastScanned = ReadCfg(L"LastScan", L"Time", L"");
    if (texts.lastScanned.empty()) texts.lastScanned = ReadResString("never");
    // One of them is said in the singular ("Item", "Object"), any other number with the words of "Items"
    // and "Objects".
    auto counted = [](const std::wstring& number, const char* many, const char* one) {
        return number + L" " + ReadResString(number == L"1" ? one : many);
    };
    texts.lastFound = counted(ReadCfg(L"LastScan", L"Items", L"0"), "Items", "Item") + L", " +
                      counted(ReadCfg(L"LastScan", L"Objects", L"0"), "Objects", "Object");
    texts.lastUpdated = ReadCfg(L"LastUpdated", L"Time", L"");
    if (texts.lastUpdated.empty()) texts.lastUpdated = ReadResString("never");
    return texts;
}

std::wstring DefinitionsVersionText(unsigned long version) {
    if (version == 0) return ReadResString("DefinitionsUnknown");
    const std::wstring number = std::to_wstring(version);
    SYSTEMTIME date{};
    // For example, 2024051803 gives year 2024 (2024051803 / 1,000,000), month 5 (202405 % 100) and
    // day 18 (20240518 % 100).
    date.wYear = static_cast<WORD>(version / 1'000'000 % 10'000);
    date.wMonth = static_cast<WORD>(version / 10'000 % 100);
    date.wDay = static_cast<WORD>(version / 100 % 100);
    // A number that is no date of this calendar (or far from any set ever published) stands alone.
    FILETIME unused;
    // SystemTimeToFileTime rejects a month of 13 or a day past the month's end, so a number like
    // 2024133101 is shown bare.
    if (number.size() != 10 || date.wYear < 2000 || !SystemTimeToFileTime(&date, &unused)) return number;
    // The template is read undecoded because ReplaceToken works on UTF-8 bytes. Its %1 becomes the
    // number and %2 the date, and the whole is decoded only afterwards.
    return DecodeUtf8(
        ReplaceToken(ReplaceToken(ReadResStringRaw("DefinitionsOf"), "%1", base::win::ToUtf8(number)), "%2",
                     base::win::ToUtf8(DateText(date))));
}

bool IsNeverUpdated() {
    return ReadCfg(L"LastUpdated", L"Time", L"0").size() <= 2;
}
