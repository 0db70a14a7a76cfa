// Winsock 2 before anything that includes windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/win/socket.h"

#include "tests/support/loopback_server.h"

#include "tests/support/test_support.h"

namespace testing_support {
namespace {

constexpr DWORD kConnectionMs = 15000; // the longest a client is given to send its request or take a reply
constexpr DWORD kSliceMs = 50;         // how often a wait looks at whether the server is stopping

// Reads the difference as signed so deadlines survive GetTickCount's wrap: deadline 0xFFFFFF00 and
// tick count 0x00000010 give 0x110, 272 ms past.
bool Passed(DWORD deadline) {
    return static_cast<LONG>(GetTickCount() - deadline) >= 0;
}

// Byte by byte, without decoding: only ASCII names map to the same characters.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

} // namespace

// Port 0 lets the system choose a free port, read back with getsockname; the trailing backslash
// lets Serve append a bare name.
LoopbackServer::LoopbackServer(std::wstring folder, unsigned lifetimeMs) : folder_(std::move(folder)) {
    if (folder_.empty() || folder_.back() != L'\\') folder_ += L'\\';
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    listener_ = listener;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int length = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    listen(listener, 8);
    thread_ = std::thread([this, lifetimeMs] { Run(lifetimeMs); });
}

// stop_ ends every Ready loop within a slice; Release is needed too, since a Serve held on
// definition files wakes only when hold_ clears. The listener closes after the join, as Run uses
// it until then.
LoopbackServer::~LoopbackServer() {
    stop_ = true;
    Release();
    thread_.join();
    base::win::UniqueSocket(static_cast<SOCKET>(listener_)).Close();
    WSACleanup();
}

std::wstring LoopbackServer::Url(const std::wstring& name) const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/updates/" + name;
}

int LoopbackServer::Requests(const std::string& name) {
    std::lock_guard lock(m_);
    return requests_[name];
}

void LoopbackServer::Slow(const std::string& name, int dripMs) {
    std::lock_guard lock(m_);
    slow_[name] = dripMs;
}

void LoopbackServer::HoldDefinitionFiles() {
    std::lock_guard lock(m_);
    hold_ = true;
}

void LoopbackServer::Release() {
    std::lock_guard lock(m_);
    hold_ = false;
    released_.notify_all();
}

// One connection at a time: each turn waits one slice for a connection, so stop_ and the lifetime
// are checked about every 50 ms. Non-blocking sockets make all waiting go through Ready.
void LoopbackServer::Run(unsigned lifetimeMs) {
    const DWORD end = GetTickCount() + lifetimeMs;
    while (!stop_ && !Passed(end)) {
        if (!Ready(listener_, false, GetTickCount() + kSliceMs)) continue;
        const base::win::UniqueSocket s(accept(listener_, nullptr, nullptr));
        if (!s) continue;
        u_long nonBlocking = 1;
        ioctlsocket(s.Get(), FIONBIO, &nonBlocking);
        Serve(s.Get());
    }
}

// Polls in 50 ms selects so a stop is seen within a slice however far off the deadline is; a
// select error counts as not ready.
bool LoopbackServer::Ready(std::uintptr_t s, bool write, std::uint32_t deadline) {
    while (!stop_ && !Passed(deadline)) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(static_cast<SOCKET>(s), &set);
        timeval slice{0, static_cast<long>(kSliceMs * 1000)};
        int n = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &slice);
        if (n == 1) return true;
        if (n < 0) return false;
    }
    return false;
}

// At most 64 KiB per send; a would-block waits for writability until the deadline, and any other
// failure gives false.
bool LoopbackServer::SendAll(std::uintptr_t s, const char* data, std::size_t size, std::uint32_t deadline) {
    for (std::size_t sent = 0; sent < size;) {
        int n = send(s, data + sent, static_cast<int>(std::min<std::size_t>(size - sent, 1 << 16)), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!Ready(s, true, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads until the blank line ending the headers or 16384 bytes; a close, a read error or the
// deadline drops the connection unanswered.
void LoopbackServer::Serve(std::uintptr_t s) {
    const DWORD deadline = GetTickCount() + kConnectionMs;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        if (!Ready(s, false, deadline)) return;
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) return;
        if (n > 0) request.append(buffer, n);
    }
    std::string name;
    // GET /updates/kv.dat HTTP/1.0 gives kv.dat; any other method or path leaves the name empty.
    if (request.rfind("GET /updates/", 0) == 0) name = request.substr(13, request.find(' ', 13) - 13);
    // Only plain names of the served folder.
    const bool plain = !name.empty() && name.find_first_of("/\\:%") == std::string::npos && name[0] != '.';
    const bool definitionFile = plain && name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0;
    int drip = -1;
    {
        std::unique_lock lock(m_);
        // Counted under the lock before any hold, so Requests sees held and refused requests.
        ++requests_[name];
        if (slow_.count(name)) drip = slow_[name];
        if (definitionFile) {
            ++definitionRequests_;
            // m_ is unlocked while waiting; only Release wakes it.
            released_.wait(lock, [this] { return !hold_; });
        }
    }
    std::string head, body;
    const std::wstring file = folder_ + Widen(name);
    if (plain && Exists(file)) {
        body = ReadBytes(file);
        head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    } else {
        head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    if (drip >= 0 && !body.empty()) {
        // A slow server: no deadline but the client's going away or the server's stopping.
        if (!SendAll(s, head.data(), head.size(), GetTickCount() + kConnectionMs)) return;
        for (std::size_t i = 0; i < body.size(); ++i) {
            const DWORD next = GetTickCount() + static_cast<DWORD>(drip);
            // Watches for the client leaving between bytes; with drip 0 it leaves only on stop_,
            // so nothing follows the headers.
            while (!stop_ && (drip == 0 || !Passed(next))) {
                // The request was read whole: anything readable now is the client going away.
                if (Ready(s, false, GetTickCount() + kSliceMs) && recv(s, buffer, sizeof buffer, 0) <= 0)
                    return;
            }
            if (stop_ || !SendAll(s, body.data() + i, 1, GetTickCount() + kConnectionMs)) return;
        }
        return;
    }
    const std::string all = head + body;
    if (!SendAll(s, all.data(), all.size(), deadline)) return;
    // Lets the client read to the end before the connection closes under it.
    shutdown(s, SD_SEND);
    // Drains the client for up to 2 s until it closes, so the socket is not closed with unread
    // data.
    const DWORD linger = GetTickCount() + 2000;
    while (Ready(s, false, linger)) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) break;
    }
}

} // namespace testing_support
