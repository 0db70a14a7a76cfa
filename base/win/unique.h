#pragma once
// Owners of Win32 and COM resources. One template; the traits say what "invalid" means for each kind
// and how to give it back, so no handle, key or string is ever closed by hand on an exit path. A traits'
// Close may answer whether closing succeeded (bool) or nothing (void), so the engine's traits for its own
// handle kinds fit as they are. Shared by the application and the engine; header-only.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <type_traits>
#include <utility>

namespace base::win {

template <class Traits> class Unique {
public:
    using T = typename Traits::Type;
    Unique() = default;
    explicit Unique(T h) : h_(h) {}
    Unique(const Unique&) = delete;
    Unique& operator=(const Unique&) = delete;
    Unique(Unique&& o) noexcept : h_(o.Release()) {}
    Unique& operator=(Unique&& o) noexcept {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    ~Unique() { Reset(); }

    T Get() const { return h_; }
    explicit operator bool() const { return h_ != Traits::Invalid(); }
    // Gives back what is held and returns the address for a function that hands out a new one.
    T* Put() {
        Reset();
        return &h_;
    }
    T Release() { return std::exchange(h_, Traits::Invalid()); }
    // The thread's last error stays as it was: an owner let go on the way out of a failure must not change
    // the code the failure is reported with.
    void Reset(T h = Traits::Invalid()) {
        T old = std::exchange(h_, h);
        if (old == Traits::Invalid()) return;
        const DWORD error = GetLastError();
        Traits::Close(old);
        SetLastError(error);
    }
    // Closes now and tells whether the close succeeded (a file whose close fails may not be whole; the
    // thread's last error is then the close's).
    bool Close() {
        T old = Release();
        if (old == Traits::Invalid()) return true;
        if constexpr (std::is_void_v<decltype(Traits::Close(old))>) {
            Traits::Close(old);
            return true;
        } else {
            return static_cast<bool>(Traits::Close(old));
        }
    }

private:
    T h_ = Traits::Invalid();
};

// Processes, threads, events, mutexes: nullptr is "none".
struct HandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return CloseHandle(h) != FALSE; }
};
// CreateFile answers INVALID_HANDLE_VALUE for "none".
struct FileTraits {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(Type h) { return CloseHandle(h) != FALSE; }
};
struct FindTraits {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(Type h) { return FindClose(h) != FALSE; }
};
// FindFirstChangeNotification answers INVALID_HANDLE_VALUE for "none".
struct ChangeNotificationTraits {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(Type h) { return FindCloseChangeNotification(h) != FALSE; }
};
struct KeyTraits {
    using Type = HKEY;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
// Fonts, bitmaps, brushes and other GDI objects.
template <class H> struct GdiTraits {
    using Type = H;
    static Type Invalid() { return nullptr; }
    static bool Close(Type h) { return DeleteObject(h) != FALSE; }
};
struct CoTaskMemTraits {
    using Type = void*;
    static Type Invalid() { return nullptr; }
    static bool Close(Type p) {
        CoTaskMemFree(p);
        return true;
    }
};
struct LocalMemTraits {
    using Type = HLOCAL;
    static Type Invalid() { return nullptr; }
    static bool Close(Type p) { return LocalFree(p) == nullptr; }
};
struct BstrTraits {
    using Type = BSTR;
    static Type Invalid() { return nullptr; }
    static bool Close(Type b) {
        SysFreeString(b);
        return true;
    }
};

// A memory device context (CreateCompatibleDC).
struct MemoryDcTraits {
    using Type = HDC;
    static Type Invalid() { return nullptr; }
    static bool Close(Type dc) { return DeleteDC(dc) != FALSE; }
};
// A module reference taken with LoadLibrary or GetModuleHandleEx.
struct ModuleTraits {
    using Type = HMODULE;
    static Type Invalid() { return nullptr; }
    static bool Close(Type m) { return FreeLibrary(m) != FALSE; }
};

using UniqueHandle = Unique<HandleTraits>;
using UniqueFile = Unique<FileTraits>;
using UniqueFind = Unique<FindTraits>;
using UniqueChangeNotification = Unique<ChangeNotificationTraits>;
using UniqueKey = Unique<KeyTraits>;
using UniqueFont = Unique<GdiTraits<HFONT>>;
using UniqueBitmap = Unique<GdiTraits<HBITMAP>>;
using UniqueCoTaskMem = Unique<CoTaskMemTraits>;
using UniqueLocalMem = Unique<LocalMemTraits>;
using UniqueMemoryDc = Unique<MemoryDcTraits>;
using UniqueModule = Unique<ModuleTraits>;

// The device context of a window (nullptr: the screen), from GetDC; given back to the same window.
class WindowDc {
public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;

    HDC Get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// The text of a BSTR lent by COM (null is the empty text); embedded zeros are kept.
inline std::wstring FromBstr(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// Owns one BSTR. An empty holder stands for the empty text (COM allows a null BSTR for it).
class Bstr : public Unique<BstrTraits> {
public:
    Bstr() = default;
    // A copy of text; throws std::bad_alloc when memory runs out.
    explicit Bstr(const std::wstring& text) : Unique(Alloc(text)) {}

    std::wstring Str() const { return FromBstr(Get()); }
    // Hands the string over (to an output parameter of a COM method).
    BSTR Detach() { return Release(); }

private:
    static BSTR Alloc(const std::wstring& text) {
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!b) throw std::bad_alloc();
        return b;
    }
};

// The three strings an IDispatch::Invoke failure may hand back in its EXCEPINFO, freed together.
struct ExcepInfo : EXCEPINFO {
    ExcepInfo() : EXCEPINFO{} {}
    ExcepInfo(const ExcepInfo&) = delete;
    ExcepInfo& operator=(const ExcepInfo&) = delete;
    ~ExcepInfo() {
        BstrTraits::Close(bstrSource);
        BstrTraits::Close(bstrDescription);
        BstrTraits::Close(bstrHelpFile);
    }
};

} // namespace base::win
