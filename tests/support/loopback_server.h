#pragma once
// A small HTTP/1.0 server on 127.0.0.1, at a port of the system's choosing, serving the files of one
// folder as /updates/<name> (GET only, plain names only, one request a connection), for the update tests.
//
// It never waits on a client for long: every socket is non-blocking and every wait is a short select
// that also looks at whether the server is being stopped, so a client that stops reading or keeps its
// connection open without a word cannot hold the server (or the test that destroys it). It stops when
// destroyed, and by itself after `lifetimeMs`.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class LoopbackServer {
public:
    explicit LoopbackServer(std::wstring folder, unsigned lifetimeMs = 180000);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The address of a name in the served folder.
    std::wstring Url(const std::wstring& name) const;
    // Requests seen for a name (served, held or refused).
    int Requests(const std::string& name);
    // Requests seen for names ending in ".dat" (the definition files).
    int DefinitionFileRequests() const { return definitionRequests_; }
    // The name is then served slowly: its headers, then one byte every dripMs (0: nothing more).
    void Slow(const std::string& name, int dripMs);
    // Requests for definition files wait, unanswered, until Release (or until the server stops).
    void HoldDefinitionFiles();
    void Release();

private:
    void Run(unsigned lifetimeMs);
    void Serve(std::uintptr_t s);
    // Waits until the socket can be read (or written), the deadline passes or the server is stopped.
    bool Ready(std::uintptr_t s, bool write, std::uint32_t deadline);
    bool SendAll(std::uintptr_t s, const char* data, std::size_t size, std::uint32_t deadline);

    std::wstring folder_; // ends in a backslash
    std::uintptr_t listener_ = ~std::uintptr_t(0); // a SOCKET
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> definitionRequests_{0};
    std::mutex m_;
    std::condition_variable released_;
    bool hold_ = false;
    std::map<std::string, int> requests_, slow_;
    std::thread thread_;
};

} // namespace testing_support
