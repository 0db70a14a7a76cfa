#pragma once
// Definition updates for the end-to-end tests: definition sets published as the publishing tool does,
// the program's update index address, and a loopback HTTP server that serves a published folder.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace e2e {

// The definitions version of the shipped sources.
std::uint32_t ShippedDefinitionsVersion();
// Publishes the shipped sources followed by `extraSource`, as definitions version `version`, into
// `folder` (ending in a backslash): the five definition files and kvupdate.idx.
void PublishDefinitions(const std::wstring& folder, const std::string& extraSource, std::uint32_t version);
// Points the "UpdateIndex" address in the res.ini of a program folder at `address`.
void SetUpdateIndex(const std::wstring& programFolder, const std::wstring& address);
// The file:// address of a path.
std::wstring FileAddress(const std::wstring& path);

// An HTTP/1.0 server on 127.0.0.1 (a port of the system's choosing) serving the files of one folder,
// one request a connection. Definition files can be held back until Release, so that a test can act
// while a download waits. It stops when destroyed, and by itself after three minutes.
class UpdateServer {
public:
    explicit UpdateServer(std::wstring folder, bool holdDefinitionFiles = false);
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::wstring IndexAddress() const;
    // Lets the held requests, and every later one, through.
    void Release();
    // Requests for definition files seen so far (served or held).
    int FileRequests() const { return fileRequests_; }

private:
    void Run();
    void Serve(std::uintptr_t s); // a SOCKET

    std::wstring folder_;
    std::uintptr_t listener_ = ~std::uintptr_t(0); // a SOCKET
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> fileRequests_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    bool hold_;
    std::thread thread_;
};

} // namespace e2e
