// The update tests' loopback server cannot be held by its client: one that asks for a large file and
// then neither reads nor closes (as an HTTP stack may leave a connection it has given up on) does not keep
// the server, or the test that stops it, waiting.
#include <winsock2.h>
#include "kvctl/platform/files.h"

#include "base/win/socket.h"
#include "base/win/unique.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(LoopbackServer, AClientThatStopsReadingDoesNotHoldTheServer) {
    testing_support::TempFolder folder;
    testing_support::WriteBytes(folder.Path() + L"big.dat", std::string(8 << 20, 'x'));
    auto server = std::make_unique<testing_support::LoopbackServer>(folder.Path());
    const std::wstring url = server->Url(L"big.dat");
    const int port = std::stoi(url.substr(url.find(L':', 5) + 1));

    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    base::win::UniqueSocket client(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request = "GET /updates/big.dat HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(client.Get(), request.data(), static_cast<int>(request.size()), 0), int(request.size()));
    for (int i = 0; i < 100 && server->Requests("big.dat") == 0; ++i)
        Sleep(20);
    ASSERT_EQ(server->Requests("big.dat"), 1);

    // The server is now sending into a connection nobody reads; stopping it must not wait for the client.
    const base::win::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread stopper([&] {
        server.reset();
        SetEvent(done.Get());
    });
    const DWORD waited = WaitForSingleObject(done.Get(), 10000);
    client.Reset(); // lets a stuck server go, so that the test itself ends either way
    stopper.join();
    WSACleanup();
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the server waited for a client that does not read";
}

} // namespace
