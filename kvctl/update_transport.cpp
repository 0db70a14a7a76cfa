/*
 * Fetches the bytes of an update file from a file: URL, a plain drive or UNC path, or an http(s)
 * URL, and reports failure as an HRESULT-style code plus a readable message. Fetch picks the
 * transport from the address prefix. FetchFile reads from disk and FetchHttp reads through
 * WinHTTP; both read in 64 KiB blocks into a caller-provided string capped at maxSize, and both
 * call a progress callback that can stop the transfer. FailWith and SystemMessage turn Win32 and
 * WinHTTP error codes into text. FileAddressToPath maps file: URLs to Windows paths, and
 * SiblingAddress resolves a name that sits next to an index address.
 */
#include "kvctl/update_transport.h"

#include "kvctl/core/text.h"
#include "kvctl/platform.h"

#include <windows.h>
#include <winhttp.h>

#include <cwctype>

namespace kvw {
namespace {

// Read buffer size for both transports; FetchHttp also uses it as the minimum number of received
// bytes between progress reports.
constexpr std::size_t kBlock = 64 * 1024;

// Compares only the first wcslen(prefix) characters, case-folded with towlower, so "FILE:" matches
// "file:". A string shorter than the prefix never matches.
bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
    std::size_t n = wcslen(prefix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::towlower(s[i]) != std::towlower(prefix[i])) return false;
    return true;
}

// Returns 0 to 15 for a hex digit and -1 otherwise, so callers only need to test for >= 0.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// %XX escapes of a URL path decoded as UTF-8.
std::wstring PercentDecode(const std::wstring& s) {
    std::string bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hex digits after it is kept literally. For "%E2%82%AC", three raw
        // bytes are collected and decoded together at the end, because a multibyte escape can only
        // be decoded as a whole UTF-8 sequence.
        if (s[i] == L'%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            // Unescaped characters are re-encoded to UTF-8, so they can sit in the same byte
            // string as the escaped bytes before the single decode.
            bytes += kv::WideToUtf8(std::wstring(1, s[i]));
        }
    }
    return kv::Utf8ToWide(bytes);
}

// WinHTTP's own codes, in words: its module carries no message table here, and an "error 12029" tells
// the user nothing.
const wchar_t* WinHttpText(DWORD code) {
    static const struct {
        DWORD code;
        const wchar_t* text;
    } texts[] = {
        {12001, L"no more handles could be generated"},
        {12002, L"the request timed out"},
        {12004, L"an internal error occurred in WinHTTP"},
        {12005, L"the address is not valid"},
        {12006, L"the address does not use a recognised protocol"},
        {12007, L"the server name could not be resolved"},
        {12009, L"a request option is not valid"},
        {12011, L"a request option cannot be set"},
        {12012, L"WinHTTP is shutting down"},
        {12015, L"the server asked for a login that failed"},
        {12017, L"the operation was cancelled"},
        {12018, L"the handle is of the wrong type"},
        {12019, L"the handle is in the wrong state"},
        {12029, L"a connection with the server could not be established"},
        {12030, L"the connection with the server was ended"},
        {12032, L"the request must be sent again"},
        {12037, L"the server's security certificate has expired"},
        {12038, L"the server's security certificate names another host"},
        {12044, L"the server asks for a client certificate"},
        {12045, L"the server's security certificate is issued by an unknown authority"},
        {12150, L"the requested header was not found"},
        {12152, L"the server's answer could not be understood"},
        {12153, L"the server's answer has a header that is not valid"},
        {12154, L"the server's answer is not valid"},
        {12155, L"the header could not be added"},
        {12156, L"the server redirected the request too many times"},
        {12157, L"a secure connection could not be made"},
        {12166, L"the proxy configuration script could not be run"},
        {12167, L"the proxy configuration script could not be downloaded"},
        {12169, L"the server's security certificate is not valid"},
        {12170, L"the server's security certificate was revoked"},
        {12172, L"the request is not supported on this handle"},
        {12175, L"a secure channel error occurred"},
        {12176, L"the operation is not valid in this state"},
        {12178, L"no proxy configuration could be found automatically"},
        {12179, L"the certificate revocation could not be checked"},
        {12180, L"the proxy could not be found automatically"},
        {12181, L"the server's answer holds too many header bytes"},
        {12182, L"the server's answer is larger than allowed"},
        {12183, L"the client certificate has no private key"},
        {12184, L"the client certificate cannot be used"},
        {12185, L"the server's answer ended too early"},
    };
    // Linear scan of the table; codes that are not listed give nullptr, and SystemMessage then
    // shows only the number.
    for (const auto& t : texts)
        if (t.code == code) return t.text;
    return nullptr;
}

std::wstring SystemMessage(DWORD code) {
    // GetModuleHandleW does not load the DLL, so the module's message table is consulted only when
    // winhttp.dll is already in the process.
    HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const bool isWinHttp = code >= 12000 && code < 13000;
    if (winhttp && isWinHttp) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    // With ALLOCATE_BUFFER, FormatMessageW stores a LocalAlloc'd pointer in buffer. When it fails,
    // buffer stays null and n is 0.
    DWORD n = FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : std::wstring();
    LocalFree(buffer);
    // Trailing line breaks, spaces and periods are trimmed so the text can be embedded
    // mid-sentence by FailWith.
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty() && isWinHttp && WinHttpText(code)) text = WinHttpText(code);
    const std::wstring number = (isWinHttp ? L"WinHTTP error " : L"error ") + std::to_wstring(code);
    // For example, 12029 with no system text gives "a connection with the server could not be
    // established, WinHTTP error 12029". A code with no text at all gives just "error 5".
    return text.empty() ? number : text + L", " + number;
}

// Converts the Win32 code with HRESULT_FROM_WIN32, builds "what (message)", and always returns
// Failed so callers can return the call directly.
FetchResult FailWith(DWORD win32, const std::wstring& what, std::wstring& error, long& code) {
    code = HRESULT_FROM_WIN32(win32);
    error = what + L" (" + SystemMessage(win32) + L")";
    return FetchResult::Failed;
}

// Opens the file with FILE_SHARE_DELETE as well as read sharing, so other processes can still read
// or delete it. bytes is cleared only after the open and size checks pass, so early failures leave
// it untouched, while a later failure leaves partial data.
FetchResult FetchFile(const std::wstring& address, const std::wstring& path, std::uint64_t maxSize,
                      const FetchProgress& progress, std::string& bytes, std::wstring& error, long& code) {
    UniqueFile file(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return FailWith(GetLastError(), L"Cannot open " + address, error, code);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size))
        return FailWith(GetLastError(), L"Cannot read " + address, error, code);
    // The size is rejected up front, and it is checked again while reading because the file can
    // grow after GetFileSizeEx.
    if (static_cast<std::uint64_t>(size.QuadPart) > maxSize) {
        code = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        error = address + L" is larger than expected";
        return FetchResult::Failed;
    }
    bytes.clear();
    // Progress is reported as 0 before the first read. A false return from the callback yields
    // Stopped rather than Failed.
    if (progress && !progress(0)) return FetchResult::Stopped;
    std::string block(kBlock, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr))
            return FailWith(GetLastError(), L"Cannot read " + address, error, code);
        // ReadFile succeeding with zero bytes read marks end of file.
        if (got == 0) break;
        bytes.append(block.data(), got);
        if (bytes.size() > maxSize) {
            code = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
            error = address + L" is larger than expected";
            return FetchResult::Failed;
        }
        if (progress && !progress(bytes.size())) return FetchResult::Stopped;
    }
    return FetchResult::Ok;
}

// Adapts HINTERNET to Unique: null is the invalid value and handles are closed with
// WinHttpCloseHandle. Because session, connection and request are declared in that order, they are
// destroyed in reverse order.
struct InternetTraits {
    using Type = HINTERNET;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { WinHttpCloseHandle(h); }
};
using UniqueInternet = Unique<InternetTraits>;

FetchResult FetchHttp(const std::wstring& address, std::uint64_t maxSize, const FetchProgress& progress,
                      std::string& bytes, std::wstring& error, long& code) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths with null pointers make WinHttpCrackUrl return pointers into address, which
    // the next lines copy with the reported lengths.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts))
        return FailWith(GetLastError(), L"The address " + address + L" is not valid", error, code);
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query string (extra info) is kept as part of the requested object.
    if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    UniqueInternet session(WinHttpOpen(L"kvctl/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return FailWith(GetLastError(), L"Cannot connect to " + address, error, code);
    // Timeouts in milliseconds are 10 s to resolve, 10 s to connect, 15 s to send and 15 s to
    // receive.
    WinHttpSetTimeouts(session.Get(), 10000, 10000, 15000, 15000);
    UniqueInternet connection(WinHttpConnect(session.Get(), host.c_str(), parts.nPort, 0));
    if (!connection) return FailWith(GetLastError(), L"Cannot connect to " + address, error, code);
    // WINHTTP_FLAG_REFRESH asks caches along the way for a fresh copy, and WINHTTP_FLAG_SECURE is
    // set only for https.
    UniqueInternet request(WinHttpOpenRequest(connection.Get(), L"GET", object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_REFRESH));
    if (!request) return FailWith(GetLastError(), L"Cannot connect to " + address, error, code);
    if (!WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !WinHttpReceiveResponse(request.Get(), nullptr))
        return FailWith(GetLastError(), L"Cannot reach " + address, error, code);
    DWORD status = 0, statusSize = sizeof status;
    if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
        return FailWith(GetLastError(), L"No answer from " + address, error, code);
    // Any status other than 200 fails. A 404 maps to ERROR_FILE_NOT_FOUND so it can be told apart
    // from other answers; for example, 503 gives E_FAIL.
    if (status != 200) {
        code = status == 404 ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL;
        error = L"The server answered " + std::to_wstring(status) + L" for " + address;
        return FetchResult::Failed;
    }
    bytes.clear();
    if (progress && !progress(0)) return FetchResult::Stopped;
    std::string block(kBlock, '\0');
    std::size_t sinceReport = 0;
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.Get(), block.data(), static_cast<DWORD>(block.size()), &got))
            return FailWith(GetLastError(), L"The transfer of " + address + L" broke off", error, code);
        // WinHttpReadData returning zero bytes means the response body is complete.
        if (got == 0) break;
        bytes.append(block.data(), got);
        if (bytes.size() > maxSize) {
            code = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
            error = address + L" is larger than expected";
            return FetchResult::Failed;
        }
        // Reads can return fewer bytes than the block size, so received bytes are counted and
        // progress is reported after each 64 KiB or more.
        sinceReport += got;
        if (sinceReport >= kBlock) {
            sinceReport = 0;
            if (progress && !progress(bytes.size())) return FetchResult::Stopped;
        }
    }
    // A final report covers the remainder since the last report, and is skipped when that report
    // already included every byte.
    if (sinceReport && progress && !progress(bytes.size())) return FetchResult::Stopped;
    return FetchResult::Ok;
}

} // namespace

// Returns an empty string for any address that does not start with "file:".
std::wstring FileAddressToPath(const std::wstring& address) {
    if (!StartsWithNoCase(address, L"file:")) return std::wstring();
    std::wstring rest = address.substr(5);
    bool unc = false;
    if (rest.rfind(L"//", 0) == 0) {
        rest = rest.substr(2);
        // file://host/share/x names a network share; file:///x and file://C:/x do not.
        if (!rest.empty() && rest[0] != L'/' && !(rest.size() >= 2 && rest[1] == L':')) unc = true;
    }
    rest = PercentDecode(rest);
    for (auto& c : rest)
        if (c == L'/') c = L'\\';
    if (unc) return L"\\\\" + rest;
    if (rest.size() >= 3 && rest[0] == L'\\' && rest[2] == L':') rest = rest.substr(1); // \C:\x
    if (!rest.empty() && rest[0] == L'\\') rest = L"Z:" + rest;                         // a host path
    return rest;
}

std::wstring SiblingAddress(const std::wstring& indexAddress, const std::wstring& name) {
    auto cut = indexAddress.find_last_of(L"/\\");
    return (cut == std::wstring::npos ? std::wstring() : indexAddress.substr(0, cut + 1)) + name;
}

FetchResult Fetch(const std::wstring& address, std::uint64_t maxSize, const FetchProgress& progress,
                  std::string& bytes, std::wstring& error, long& code) {
    if (StartsWithNoCase(address, L"file:"))
        return FetchFile(address, FileAddressToPath(address), maxSize, progress, bytes, error, code);
    // A plain absolute path (C:\dir\kvupdate.idx, \\server\share\...) is read like file://.
    if ((address.size() > 2 && address[1] == L':' && (address[2] == L'\\' || address[2] == L'/')) ||
        address.rfind(L"\\\\", 0) == 0)
        return FetchFile(address, address, maxSize, progress, bytes, error, code);
    if (StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://"))
        return FetchHttp(address, maxSize, progress, bytes, error, code);
    // Anything else, including an empty address, fails with E_INVALIDARG and a message that tells
    // the empty case apart.
    code = E_INVALIDARG;
    error = address.empty() ? std::wstring(L"No update address is set")
                            : L"The update address " + address + L" is neither http:// nor file://";
    return FetchResult::Failed;
}

} // namespace kvw
