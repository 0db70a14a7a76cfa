#pragma once
// The owner of a Winsock socket. Winsock 2 comes before anything that includes windows.h.
#include <winsock2.h>

#include "base/win/unique.h"

namespace base::win {

struct SocketTraits {
    using Type = SOCKET;
    static Type Invalid() { return INVALID_SOCKET; }
    static bool Close(Type s) { return closesocket(s) == 0; }
};
using UniqueSocket = Unique<SocketTraits>;

} // namespace base::win
