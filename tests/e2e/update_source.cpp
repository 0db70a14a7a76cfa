// Winsock 2 before anything that includes windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/e2e/update_source.h"

#include "kvctl/core/definitions.h"
#include "kvctl/core/update_index.h"
#include "tests/e2e/samples.h"
#include "tests/support/test_support.h"
#include "tests/support/update_signing.h"

#include <chrono>
#include <regex>
#include <stdexcept>

using testing_support::Exists;
using testing_support::PublisherKey;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace e2e {
namespace {
std::string ShippedSource() {
    return ReadBytes(SourceFolder() + L"kvctl\\defs\\pests.kvd");
}
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}
} // namespace

std::uint32_t ShippedDefinitionsVersion() {
    std::smatch match;
    const std::string source = ShippedSource();
    if (!std::regex_search(source, match, std::regex(R"((^|\n)\s*version\s*=\s*(\d+))")))
        throw std::runtime_error("no version in the shipped definitions");
    return static_cast<std::uint32_t>(std::stoul(match[2]));
}

void PublishDefinitions(const std::wstring& folder, const std::string& extraSource, std::uint32_t version) {
    std::string source = ShippedSource() + "\n" + extraSource;
    source = std::regex_replace(source, std::regex(R"((^|\n)\s*version\s*=\s*\d+)"),
                                "$1version = " + std::to_string(version));
    kv::Definitions defs;
    std::string error;
    if (!kv::ParseDefinitionSource(source, defs, error)) throw std::runtime_error(error);
    const auto files = kv::CompileDefinitions(defs);
    for (const auto& file : files)
        WriteBytes(folder + Widen(file.name), file.bytes);
    WriteBytes(folder + L"kvupdate.idx",
               PublisherKey().Sign(kv::SerializeUpdateIndex(kv::MakeUpdateIndex(files, defs.version))));
}

void SetUpdateIndex(const std::wstring& programFolder, const std::wstring& address) {
    // Replaced as bytes: res.ini is UTF-8, which the profile functions would read as the code page.
    const std::wstring path = programFolder + L"res.ini";
    const std::string text = ReadBytes(path);
    const std::string line = "UpdateIndex=" + std::string(address.begin(), address.end());
    WriteBytes(path, std::regex_replace(text, std::regex("UpdateIndex=[^\r\n]*"), line));
}

std::wstring FileAddress(const std::wstring& path) {
    std::wstring address = L"file:///" + path;
    for (auto& c : address)
        if (c == L'\\') c = L'/';
    return address;
}

UpdateServer::UpdateServer(std::wstring folder, bool holdDefinitionFiles)
    : folder_(std::move(folder)), hold_(holdDefinitionFiles) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int length = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    listen(listener_, 8);
    thread_ = std::thread([this] { Run(); });
}

UpdateServer::~UpdateServer() {
    stop_ = true;
    Release();
    thread_.join();
    closesocket(listener_);
    WSACleanup();
}

std::wstring UpdateServer::IndexAddress() const {
    return L"http://127.0.0.1:" + std::to_wstring(port_) + L"/updates/kvupdate.idx";
}

void UpdateServer::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    released_.notify_all();
}

void UpdateServer::Run() {
    const DWORD start = GetTickCount();
    while (!stop_ && GetTickCount() - start < 180000) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener_, &set);
        timeval wait{0, 100000};
        if (select(0, &set, nullptr, nullptr, &wait) != 1) continue;
        SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        Serve(s);
        closesocket(s);
    }
}

void UpdateServer::Serve(std::uintptr_t s) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, n);
    }
    std::string name;
    if (request.rfind("GET /updates/", 0) == 0) name = request.substr(13, request.find(' ', 13) - 13);
    // Only plain names of the published folder.
    const bool plain = !name.empty() && name.find_first_of("/\\:%") == std::string::npos && name[0] != '.';
    const std::wstring file = folder_ + Widen(name);
    if (plain && name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0) {
        ++fileRequests_;
        std::unique_lock<std::mutex> lock(mutex_);
        released_.wait(lock, [this] { return !hold_; });
    }
    std::string head, body;
    if (plain && Exists(file)) {
        body = ReadBytes(file);
        head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    } else {
        head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    const std::string all = head + body;
    for (size_t sent = 0; sent < all.size();) {
        int n = send(s, all.data() + sent, static_cast<int>(all.size() - sent), 0);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
    shutdown(s, SD_SEND);
    while (recv(s, buffer, sizeof buffer, 0) > 0) {
    }
}

} // namespace e2e
