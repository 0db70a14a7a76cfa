#pragma once
// COM references held by Microsoft::WRL::ComPtr.
#include <wrl/client.h>

namespace base::win {

// A ComPtr that takes over the one reference a newly made object starts with. (WRL's Attach does that
// on Windows, but mingw-w64's adds a reference of its own, and the object would never go.)
template <class T> Microsoft::WRL::ComPtr<T> AdoptNew(T* object) {
    Microsoft::WRL::ComPtr<T> held;
    *held.GetAddressOf() = object;
    return held;
}

} // namespace base::win
