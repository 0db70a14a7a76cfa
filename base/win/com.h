#pragma once
// COM references held by Microsoft::WRL::ComPtr, and the one owner of a thread's COM (or OLE) apartment.
#include <objbase.h>
#include <ole2.h>
#include <wrl/client.h>

namespace base::win {

// A ComPtr that takes over the one reference a newly made object starts with. (WRL's Attach does that
// on Windows, but mingw-w64's adds a reference of its own, and the object would never go.)
template <class T> Microsoft::WRL::ComPtr<T> AdoptNew(T* object) {
    Microsoft::WRL::ComPtr<T> held;
    *held.GetAddressOf() = object;
    return held;
}

// The calling thread in a single-threaded apartment for the owner's life: entered with CoInitializeEx (Ole:
// OleInitialize, for the program's windows, their drag and drop and clipboard) and left only where this owner
// entered it. Result() is what entering answered (S_FALSE: the thread was in the apartment already, and stays
// in it as long as this owner lives).
class ComApartment {
public:
    enum class Kind { Com, Ole };
    explicit ComApartment(Kind kind = Kind::Com)
        : kind_(kind), result_(kind == Kind::Ole ? OleInitialize(nullptr)
                                                 : CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (FAILED(result_)) return;
        if (kind_ == Kind::Ole)
            OleUninitialize();
        else
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    HRESULT Result() const { return result_; }
    bool Entered() const { return SUCCEEDED(result_); }

private:
    Kind kind_;
    HRESULT result_;
};

} // namespace base::win
