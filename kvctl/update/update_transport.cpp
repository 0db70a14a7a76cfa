/*
 * Fetches a resource from an http(s) address through WinHTTP, or from a file: address or an
 * absolute local or UNC path, on a worker thread while the calling thread waits and enforces the
 * limits. Fetch picks a worker body by the form of the address, starts it through StartWorker and
 * then polls a shared Job. The worker appends blocks to the Job under a cap on pending bytes, and
 * the caller wakes on the Job's event or at its next progress or deadline slice. The caller hands
 * what arrived to the sink and checks the deadline and the minimum rate. Giving up calls Abandon
 * and returns at once; the worker still holds the Job, and the module when it runs from a DLL, and
 * ends at its next Append or abandonment check. Error texts come from SystemMessage, which tries
 * the installed language first, then message tables, then built-in words.
 */
#include "kvctl/update/update_transport.h"

#include "kvctl/core/text.h"
#include "kvctl/platform/files.h"
#include "kvctl/platform/com_error.h"

#include "base/win/error.h"
#include "base/win/unique.h"
#include "base/win/winhttp.h"
#include "kvctl/platform/words.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kvw {
namespace {

// Size of each read from a file or from WinHTTP, and also the step in received bytes after which
// Fetch asks progress again even before the interval is up.
constexpr std::size_t kBlock = 64 * 1024;
// Each blocking call of a worker ends by itself after this long: it bounds how long an abandoned worker
// lives on, and the longest silence a transfer survives.
constexpr DWORD kCallTimeoutMs = 5000;
// Shared by LimitsForSize and IndexLimits: with the default 10000 ms window a transfer must bring
// 2048 * 10000 / 1000 = 20480 bytes per window or it is given up as too slow.
constexpr std::uint32_t kMinBytesPerSecond = 2048;

// Case-insensitive prefix test; a string shorter than the prefix is false before any comparison,
// so the substr never reaches past its end.
bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
    std::size_t n = wcslen(prefix);
    return s.size() >= n && kv::EqualNoCase(std::wstring_view(s).substr(0, n), prefix);
}

// WinHTTP's own codes, in words: its module carries no message table here, and an "error 12029" tells
// the user nothing.
const wchar_t* WinHttpText(DWORD code) {
    // Looked up by a linear scan; an unknown code gives nullptr, and SystemMessage then falls
    // through to its next source.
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
    for (const auto& t : texts)
        if (t.code == code) return t.text;
    return nullptr;
}

// Under Wine WinHTTP passes the socket's own errors on.
const wchar_t* SocketText(DWORD code) {
    // Only three socket codes have words; any other gives nullptr and leaves the text empty for
    // ErrorText to handle.
    switch (code) {
    case 10054:
        return L"the connection was reset";
    case 10060:
        return L"the connection timed out";
    case 10061:
        return L"the connection was refused";
    default:
        return nullptr;
    }
}

// Builds the text in order of preference: a language entry named "Error" plus the decimal code (so
// 12029 looks up "Error12029"), else the message table of winhttp.dll for codes 12000 to 12999 or
// the system's for the rest, else WinHttpText, else SocketText. ErrorText then joins the text with
// the code, labelled by a WinHTTP-specific or general word.
std::wstring SystemMessage(DWORD code) {
    // 12000 to 12999 is WinHTTP's own range of error codes, so only those codes are looked up in
    // its module and its built-in table.
    const bool isWinHttp = code >= 12000 && code < 13000;
    // WinHTTP's own message table first; the texts Wine lacks are ours.
    // The installed language's words first: the system's are in the language of the machine.
    const std::string key = "Error" + std::to_string(code);
    std::wstring text =
        LanguageHas(key.c_str())
            ? Say(key.c_str())
            : base::win::MessageTableText(code, isWinHttp ? GetModuleHandleW(L"winhttp.dll") : nullptr);
    if (text.empty() && isWinHttp && WinHttpText(code)) text = WinHttpText(code);
    if (text.empty() && SocketText(code)) text = SocketText(code);
    const std::wstring word = Say(isWinHttp ? "WinHttpErrorWord" : "ErrorWord");
    return base::win::ErrorText(text, code,
                                {.decimalWord = word.c_str(), .commaJoin = true, .codeAloneIfNoText = true});
}

// What a worker hands to the waiting caller. Shared: a caller that gives up returns without waiting for
// its worker, which finds the job abandoned at its next step and ends.
class Job {
public:
    // The event is auto-reset and starts unsignalled: each SetEvent releases one wait of the
    // caller and then clears itself. If CreateEventW fails, Valid is false and Fetch refuses to
    // start the worker.
    explicit Job(std::uint64_t maxSize)
        : maxSize_(maxSize), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    bool Valid() const { return static_cast<bool>(wake_); }
    HANDLE Wake() const { return wake_.Get(); }

    // Worker side. False: stop (abandoned, or more than the caller takes). Waits while the caller has
    // not yet taken kMaxPending bytes, so that a source faster than the caller's disk is not held whole.
    bool Append(const char* data, std::size_t n, const std::wstring& address) {
        std::unique_lock lock(m_);
        // Blocks the worker while 8 MiB or more is waiting for Poll; Poll and Abandon both notify
        // taken_, so either one ends the wait.
        taken_.wait(lock, [&] { return abandoned_ || done_ || data_.size() < kMaxPending; });
        if (abandoned_) return false;
        // Counts what was already appended: with maxSize 100, received 90 and a block of 20, the
        // job fails as too large even though the block itself fits. A file that grows after its
        // size was checked is caught here as well.
        if (received_ + n > maxSize_) {
            FinishLocked(FetchResult::Failed, Say("LargerThanExpected", {address}),
                         HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
            return false;
        }
        data_.append(data, n);
        received_ += n;
        // Wakes the caller's WaitForSingleObject so the new bytes reach the sink without waiting
        // out the slice.
        SetEvent(wake_.Get());
        return true;
    }
    void Finish(FetchResult result, std::wstring error = {}, long code = S_OK) {
        std::lock_guard lock(m_);
        FinishLocked(result, std::move(error), code);
    }
    void Fail(DWORD win32, const std::wstring& what) {
        // Wraps the Win32 code both into the message, through SystemMessage, and into the HRESULT
        // handed back to Fetch's caller.
        Finish(FetchResult::Failed, what + L" (" + SystemMessage(win32) + L")", HRESULT_FROM_WIN32(win32));
    }
    bool Abandoned() {
        std::lock_guard lock(m_);
        return abandoned_;
    }
    std::uint64_t MaxSize() const { return maxSize_; }

    // Caller side.
    void Abandon() {
        {
            std::lock_guard lock(m_);
            abandoned_ = true;
            // Swapping with an empty string releases the buffer at once, since a pending block may
            // hold up to 8 MiB and nobody will take it any more.
            std::string().swap(data_);
        }
        // Notified after the lock is released, so a worker blocked in Append wakes, sees
        // abandoned_ and returns false.
        taken_.notify_all();
    }
    // The bytes received so far, and those that arrived since the last call appended to arrived (the
    // job keeps no more than arrived between two calls); when the worker has finished, true with its
    // outcome.
    bool Poll(std::uint64_t& received, std::string& arrived, FetchResult& result, std::wstring& error,
              long& code) {
        std::lock_guard lock(m_);
        received = received_;
        // Appends rather than replaces, and clears the job's copy under the same lock, so each
        // byte is handed over exactly once and in arrival order.
        arrived.append(data_);
        data_.clear();
        // Frees a worker that was blocked at the pending cap now that data_ is empty again.
        taken_.notify_all();
        // received and arrived are filled even when the worker has not finished; result, error and
        // code are written only once done_ is set.
        if (!done_) return false;
        result = result_;
        error = error_;
        code = code_;
        return true;
    }

private:
    void FinishLocked(FetchResult result, std::wstring error, long code) {
        // The first finish wins and later ones are ignored. This lets WorkerMain call Finish
        // unconditionally after the body without overwriting the real outcome.
        if (done_) return;
        done_ = true;
        result_ = result;
        error_ = std::move(error);
        code_ = code;
        SetEvent(wake_.Get());
    }
    std::mutex m_;
    std::uint64_t maxSize_;
    UniqueHandle wake_;
    static constexpr std::size_t kMaxPending = 8u << 20;
    std::condition_variable taken_; // Poll took what had arrived, or the caller gave up
    std::string data_;              // arrived and not yet taken by Poll
    std::uint64_t received_ = 0;
    bool done_ = false, abandoned_ = false;
    FetchResult result_ = FetchResult::Failed;
    std::wstring error_;
    long code_ = E_FAIL;
};

using WorkerBody = std::function<void(Job&)>;

// Passed to the new thread as a raw pointer; WorkerMain takes ownership. module is non-null only
// when the worker code lives in a DLL and holds a reference to it.
struct WorkerStart {
    std::shared_ptr<Job> job;
    WorkerBody body;
    HMODULE module = nullptr;
};

DWORD WINAPI WorkerMain(void* param) {
    HMODULE module = nullptr;
    {
        // The scope destroys the WorkerStart, and with it the body and the worker's share of the
        // Job, before the module reference is dropped, because their destructors are code inside
        // that module.
        std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(param));
        module = start->module;
        try {
            // A body that returns without finishing the job leaves this failure as the outcome; if
            // it did finish, this call does nothing.
            start->body(*start->job);
            start->job->Finish(FetchResult::Failed, Say("TransferNoResult"), E_FAIL);
        } catch (...) {
            // Any exception from the body is reported as an out-of-memory failure.
            start->job->Finish(FetchResult::Failed, Say("TransferNoMemory"), E_OUTOFMEMORY);
        }
    }
    // The worker may outlive the call that started it: it keeps this module loaded until it is done.
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
}

bool StartWorker(const std::shared_ptr<Job>& job, WorkerBody body) {
    auto start = std::make_unique<WorkerStart>();
    start->job = job;
    start->body = std::move(body);
    // A worker in a DLL (kvctl.dll) keeps it loaded; one in a program needs nothing of the kind (and freeing
    // the program's own module at the end of a thread is not something to do).
    HMODULE self = nullptr;
    // This first call only identifies which module contains WorkerMain and leaves the reference
    // count unchanged; the second call, made only for a DLL, takes a counted reference.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&WorkerMain), &self);
    if (self && self != GetModuleHandleW(nullptr))
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerMain),
                           &start->module);
    // The module reference goes back unless the worker starts and takes it over.
    base::win::UniqueModule reference(start->module);
    // The handle is closed when this function returns; closing it does not stop the thread, which
    // runs on detached.
    const UniqueHandle thread(CreateThread(nullptr, 0, WorkerMain, start.get(), 0, nullptr));
    // On failure the WorkerStart unique_ptr frees the start data and UniqueModule gives the
    // reference back.
    if (!thread) return false;
    // Ownership of both the module reference and the start data now belongs to the worker thread.
    reference.Release();
    start.release();
    return true;
}

struct Ending {
    FetchResult result = FetchResult::Ok;
    std::wstring error;
    long code = S_OK;
};

// Same format as Job::Fail, for code that reports an outcome before handing it to the job.
Ending Failure(DWORD win32, const std::wstring& what) {
    return {FetchResult::Failed, what + L" (" + SystemMessage(win32) + L")", HRESULT_FROM_WIN32(win32)};
}

// Reads the file into job. Stopped: the job has ended already (abandoned, or more than it takes).
Ending ReadFileInto(Job& job, const std::wstring& address, const std::wstring& path) {
    // FILE_SHARE_DELETE lets the file be replaced or deleted while it is being read.
    UniqueFile file(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Failure(GetLastError(), Say("CannotOpenAddress", {address}));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size))
        return Failure(GetLastError(), Say("CannotReadAddress", {address}));
    // The size is refused before any data is read; Append still enforces the limit in case the
    // file grows meanwhile.
    if (static_cast<std::uint64_t>(size.QuadPart) > job.MaxSize())
        return {FetchResult::Failed, Say("LargerThanExpected", {address}),
                HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)};
    std::string block(kBlock, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &got, nullptr))
            return Failure(GetLastError(), Say("CannotReadAddress", {address}));
        // A read of zero bytes is end of file, and the default Ending is Ok.
        if (got == 0) return {};
        // Stopped means the job has already ended, either by Abandon or by Append's own size
        // failure.
        if (!job.Append(block.data(), got, address)) return {FetchResult::Stopped, {}, S_OK};
    }
}

void ReadFileBody(Job& job, const std::wstring& address, const std::wstring& path) {
    // The file is closed before the caller hears of the end: it may write the file again at once.
    Ending end = ReadFileInto(job, address, path);
    // Finish is skipped on Stopped so that the outcome Append recorded, or the abandonment,
    // stands.
    if (end.result != FetchResult::Stopped) job.Finish(end.result, end.error, end.code);
}

using base::win::UniqueInternet;

void HttpBody(Job& job, const std::wstring& address) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 with null pointers ask WinHttpCrackUrl to point into address instead of
    // copying; host, path and query are then copied out by length.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts))
        return job.Fail(GetLastError(), Say("AddressNotValid", {address}));
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query part ("?..."), when present, is sent as part of the request path.
    if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    UniqueInternet session(WinHttpOpen(L"kvctl/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return job.Fail(GetLastError(), Say("CannotConnect", {address}));
    // Resolve, connect, send and receive timeouts all get the same 5 s, so a blocking call in an
    // abandoned worker ends within that time.
    WinHttpSetTimeouts(session.Get(), kCallTimeoutMs, kCallTimeoutMs, kCallTimeoutMs, kCallTimeoutMs);
    UniqueInternet connection(WinHttpConnect(session.Get(), host.c_str(), parts.nPort, 0));
    if (!connection) return job.Fail(GetLastError(), Say("CannotConnect", {address}));
    UniqueInternet request(WinHttpOpenRequest(connection.Get(), L"GET", object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              (secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_REFRESH));
    if (!request) return job.Fail(GetLastError(), Say("CannotConnect", {address}));
    if (!WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0) ||
        !WinHttpReceiveResponse(request.Get(), nullptr))
        return job.Fail(GetLastError(), Say("CannotReach", {address}));
    // A caller that gave up while the request was in flight gets no further header or body work
    // done.
    if (job.Abandoned()) return;
    DWORD status = 0, statusSize = sizeof status;
    if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX))
        return job.Fail(GetLastError(), Say("NoAnswer", {address}));
    // Anything other than 200, redirects WinHTTP did not follow included, is a failure; 404 maps
    // to a file-not-found HRESULT so a caller can tell a missing file from other errors.
    if (status != 200)
        return job.Finish(FetchResult::Failed, Say("ServerAnswered", {std::to_wstring(status), address}),
                          status == 404 ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL);
    // A declared length above the limit is refused before a byte of the body is read.
    wchar_t length[32] = {};
    // WinHttpQueryHeaders takes the buffer size in bytes, here 64 bytes for 32 wide characters.
    DWORD lengthSize = sizeof length;
    // A missing Content-Length header skips the check; the body is then limited only by Append as
    // it arrives.
    if (WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length,
                            &lengthSize, WINHTTP_NO_HEADER_INDEX)) {
        std::wstring digits = kv::Trim(length);
        // At most 19 digits keeps stoull from overflowing, since every 19-digit number is below
        // 2^64. A length that is empty or not numeric is refused as too large.
        bool numeric =
            !digits.empty() && digits.size() < 20 &&
            std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        if (!numeric || std::stoull(digits) > job.MaxSize())
            return job.Finish(FetchResult::Failed, Say("LargerThanExpected", {address}),
                              HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    }
    std::string block(kBlock, '\0');
    for (;;) {
        // Waits for whatever has arrived, so that a slow server is seen a byte at a time.
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.Get(), &available))
            return job.Fail(GetLastError(), Say("TransferBrokeOff", {address}));
        // Zero available bytes means the body has ended.
        if (available == 0) break;
        DWORD got = 0;
        // Reads at most one block, even when more is available.
        if (!WinHttpReadData(request.Get(), block.data(), std::min<DWORD>(available, kBlock), &got))
            return job.Fail(GetLastError(), Say("TransferBrokeOff", {address}));
        if (got == 0) break;
        // False means the job was abandoned or has already failed as too large, so the worker just
        // returns.
        if (!job.Append(block.data(), got, address)) return;
    }
    job.Finish(FetchResult::Ok);
}

std::wstring Seconds(std::uint32_t ms) {
    // Rounds up to whole seconds: 1500 ms gives "2 s", 1000 ms gives "1 s" and 0 gives "0 s".
    return std::to_wstring((ms + 999) / 1000) + L" s";
}

} // namespace

FetchLimits LimitsForSize(std::uint64_t size) {
    FetchLimits l;
    l.minBytesPerSecond = kMinBytesPerSecond;
    // Adds a 30 s base to the time the size takes at 2048 bytes/s: 1 MiB gives 30000 + 1048576 *
    // 1000 / 2048 = 542000 ms. The result is capped at 0x7FFFFFFF so that it fits the 32-bit
    // field.
    std::uint64_t ms = 30000 + size * 1000 / kMinBytesPerSecond;
    l.deadlineMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0x7FFFFFFF));
    return l;
}

FetchLimits IndexLimits() {
    FetchLimits l;
    l.minBytesPerSecond = kMinBytesPerSecond;
    l.deadlineMs = 12000;
    return l;
}

std::wstring SiblingAddress(const std::wstring& indexAddress, const std::wstring& name) {
    auto cut = indexAddress.find_last_of(L"/\\");
    return (cut == std::wstring::npos ? std::wstring() : indexAddress.substr(0, cut + 1)) + name;
}

FetchResult Fetch(const std::wstring& address, std::uint64_t maxSize, const FetchLimits& limits,
                  const FetchProgress& progress, std::string& bytes, std::wstring& error, long& code) {
    // Convenience wrapper that collects every block in bytes through the sink overload.
    bytes.clear();
    FetchResult result = Fetch(
        address, maxSize, limits, progress,
        [&](std::string_view data) {
            bytes.append(data);
            return true;
        },
        error, code);
    // On failure or stop, bytes is empty rather than holding a partial body.
    if (result != FetchResult::Ok) bytes.clear();
    return result;
}

FetchResult Fetch(const std::wstring& address, std::uint64_t maxSize, const FetchLimits& limits,
                  const FetchProgress& progress, const FetchSink& sink, std::wstring& error, long& code) {
    WorkerBody body;
    if (StartsWithNoCase(address, L"file:")) {
        body = [address](Job& job) { ReadFileBody(job, address, FileAddressToPath(address)); };
    } else if ((address.size() > 2 && address[1] == L':' && (address[2] == L'\\' || address[2] == L'/')) ||
               address.rfind(L"\\\\", 0) == 0) {
        // A plain absolute path (C:\dir\kvupdate.idx, \\server\share\...) is read like file://.
        body = [address](Job& job) { ReadFileBody(job, address, address); };
    } else if (StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://")) {
        // Each body captures the address by value, because the worker may outlive this call and
        // its caller's string.
        body = [address](Job& job) { HttpBody(job, address); };
    } else {
        code = E_INVALIDARG;
        error = address.empty() ? Say("NoUpdateAddress") : Say("AddressNotHttpOrFile", {address});
        return FetchResult::Failed;
    }

    auto job = std::make_shared<Job>(maxSize);
    // GetLastError here reports whichever failed, the event creation or the thread creation.
    if (!job->Valid() || !StartWorker(job, std::move(body))) {
        code = HRESULT_FROM_WIN32(GetLastError());
        error = Say("CannotStartTransfer", {address});
        return FetchResult::Failed;
    }
    // Abandons before returning, so the worker can stop at its next step; error and code are the
    // caller's out parameters.
    auto giveUp = [&](FetchResult result, std::wstring why, long why_code) {
        job->Abandon();
        error = std::move(why);
        code = why_code;
        return result;
    };
    // Asked once with 0 before any waiting; false stops the fetch before any data arrives.
    if (progress && !progress(0)) return giveUp(FetchResult::Stopped, L"", S_FALSE);

    std::string arrived;
    const DWORD start = GetTickCount();
    DWORD windowStart = start, lastAsked = start;
    std::uint64_t windowBytes = 0, reported = 0;
    for (;;) {
        DWORD now = GetTickCount();
        // Time left until progress is due: with a 200 ms interval, 150 ms since the last call
        // leaves 50 ms, and 300 ms leaves 0. The min keeps the unsigned subtraction from wrapping.
        DWORD untilAsk =
            limits.progressIntervalMs - std::min<DWORD>(now - lastAsked, limits.progressIntervalMs);
        DWORD untilDeadline = limits.deadlineMs - std::min<DWORD>(now - start, limits.deadlineMs);
        // Wakes on new data or the end of the job, or at whichever comes first of progress due and
        // the deadline. Unsigned tick differences stay correct when GetTickCount wraps.
        WaitForSingleObject(job->Wake(), std::min(untilAsk, untilDeadline));

        std::uint64_t received = 0;
        FetchResult result;
        const bool finished = job->Poll(received, arrived, result, error, code);
        // What arrived goes to the sink at once: a file of hundreds of megabytes is never held whole.
        if (!arrived.empty() && !sink(arrived))
            return giveUp(FetchResult::Failed, Say("CannotStoreArrived", {address}), E_FAIL);
        arrived.clear();
        if (finished) {
            // Reports the final count once more on success when it has not been reported yet; a
            // false answer there still turns the result into Stopped.
            if (result == FetchResult::Ok && progress && received != reported && !progress(received))
                return giveUp(FetchResult::Stopped, L"", S_FALSE);
            return result;
        }
        now = GetTickCount();
        // Checked only after a poll, so data that arrived just before the deadline still reaches
        // the sink.
        if (now - start >= limits.deadlineMs)
            return giveUp(
                FetchResult::Failed,
                Say("DidNotArrive", {address, Seconds(limits.deadlineMs), std::to_wstring(received)}),
                HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        if (now - windowStart >= limits.rateWindowMs) {
            // The minimum expected in one window; below it, the fetch fails with the bytes
            // received, the seconds taken and the bytes needed.
            std::uint64_t needed = std::uint64_t(limits.minBytesPerSecond) * limits.rateWindowMs / 1000;
            if (received - windowBytes < needed)
                return giveUp(FetchResult::Failed,
                              Say("TooSlow", {address, std::to_wstring(received - windowBytes),
                                              Seconds(now - windowStart), std::to_wstring(needed)}),
                              HRESULT_FROM_WIN32(ERROR_TIMEOUT));
            // Starts the next window from here, so the rate is judged on consecutive windows, not
            // on an average since the start.
            windowStart = now;
            windowBytes = received;
        }
        // Due when the interval has passed or when 64 KiB or more has arrived since the last
        // report.
        if (progress && (now - lastAsked >= limits.progressIntervalMs || received - reported >= kBlock)) {
            reported = received;
            if (!progress(received)) return giveUp(FetchResult::Stopped, L"", S_FALSE);
            // Measured after the callback returns, so time spent inside progress does not count
            // toward the next interval.
            lastAsked = GetTickCount();
        }
    }
}

} // namespace kvw
