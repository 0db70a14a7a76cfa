/*
 * Reads, writes or deletes one string value in the current user's Run key, through the registry
 * calls on HKEY_CURRENT_USER.
 */
#include "watch/logon.h"

#include "base/win/error.h"

#include <windows.h>

namespace watch {

bool WatchAtLogon() {
    return RegGetValueW(HKEY_CURRENT_USER, kLogonRunKey, kLogonValueName, RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

bool SetWatchAtLogon(bool on, const std::wstring& program, std::wstring& error) {
    LONG status;
    if (on) {
        // The path is quoted so spaces in it keep the command whole; the size counts the
        // terminator, and a value already absent counts as deleted.
        const std::wstring command = L"\"" + program + L"\" /watch";
        status = RegSetKeyValueW(HKEY_CURRENT_USER, kLogonRunKey, kLogonValueName, REG_SZ, command.c_str(),
                                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kLogonRunKey, kLogonValueName);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    if (status == ERROR_SUCCESS) return true;
    error = base::win::ErrorText(static_cast<DWORD>(status));
    return false;
}

} // namespace watch
