#pragma once
// The user's options (registry) and the records of the last scan and update (cfg.ini).
#include "app/trace.h"

#include <windows.h>

#include <string>

extern const wchar_t kProductKey[]; // "Software\Tervo Brisko Scoutra", under HKCU (options) and HKLM

// On when the value is a 32-bit integer other than 0; the default when the key or value is missing or
// the value has any other type.
bool ReadRegBool(HKEY root, const std::wstring& key, const std::wstring& name, bool def);
// Writes 1 or 0 as a 32-bit integer, creating the key if needed; failures are ignored.
void WriteRegBool(HKEY root, const std::wstring& key, const std::wstring& name, bool value);

// cfg.ini of the program folder.
std::wstring CfgIniPath();
// The local date and time now (FormatDateTime).
std::wstring CurrentDateTimeText(TimeOfDay time);

// "LastScan": Time := now, Items, Objects.
void WriteLastScan(int items, int objects);

struct InformationTexts {
    std::wstring lastScanned; // time of the last scan, or the "never" text
    std::wstring lastFound;   // "<items> <Items text>, <objects> <Objects text>"
    std::wstring lastUpdated; // time of the last update, or the "never" text
};
InformationTexts ReadInformation();

// The definitions' version as the Information box shows it: the number, and the date of the set where the
// number reads as one (YYYYMMDDnn, as the publisher writes it) in the user's short date format; the
// "DefinitionsUnknown" text for 0 (an engine that does not tell it).
std::wstring DefinitionsVersionText(unsigned long version);

// True when no definition update is recorded ("LastUpdated"/"Time" missing or at most two characters).
bool IsNeverUpdated();
