/*
 * Answers whether the current process's user is granted the asked rights on a file or folder. It
 * duplicates the process token as an impersonation token, reads the object's owner, group and
 * DACL, maps generic rights to file rights and runs AccessCheck. Any system call that fails yields
 * nothing rather than a guessed answer.
 */
#include "kvctl/platform/access.h"

#include "kvctl/platform/files.h"

#include <aclapi.h>

namespace kvw {

std::optional<bool> UserMay(const std::wstring& path, DWORD access) {
    HANDLE process = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return std::nullopt;
    const UniqueHandle processToken(process);
    // AccessCheck asks an impersonation token: the process's own, as its user.
    HANDLE impersonation = nullptr;
    if (!DuplicateToken(processToken.Get(), SecurityImpersonation, &impersonation)) return std::nullopt;
    const UniqueHandle token(impersonation);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                  DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return std::nullopt;
    // Holds the descriptor that GetNamedSecurityInfoW allocated for the rest of the function,
    // after AccessCheck has used it.
    const base::win::UniqueLocalMem owner(sd);
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    // AccessCheck takes no generic bits, so GENERIC_READ, for example, is first turned into
    // FILE_GENERIC_READ.
    MapGenericMask(&access, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges, granted = 0;
    BOOL allowed = FALSE;
    // allowed is set only when every asked right is granted, so asking for read and write on a
    // read-only file answers false.
    if (!AccessCheck(sd, token.Get(), access, &mapping, &privileges, &privilegesSize, &granted, &allowed))
        return std::nullopt;
    return allowed != FALSE;
}

} // namespace kvw
