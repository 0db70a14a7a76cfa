// The common COM plumbing of the engine's classes: reference counting, IDispatch without type
// information (the interfaces are called through the vtable only), ISupportErrorInfo, and the
// guard that keeps exceptions from crossing the COM boundary.
#pragma once

#include "kvapi/kvctl_intf.h"

#include "base/win/com.h"

#include <atomic>
#include <new>
#include <utility>

namespace kvw {

extern std::atomic<long> g_objectCount;
extern std::atomic<long> g_lockCount;

template <class I> class ComObject : public I, public ISupportErrorInfo {
public:
    using InterfaceType = I;
    ComObject() { ++g_objectCount; }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() { --g_objectCount; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(I))
            *ppv = static_cast<I*>(this);
        else if (riid == IID_ISupportErrorInfo)
            *ppv = static_cast<ISupportErrorInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == __uuidof(I) ? S_OK : S_FALSE;
    }

    // Hands out this object as I (new reference).
    I* Interface() {
        AddRef();
        return static_cast<I*>(this);
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Creates an object of class T (reference count 1, owned by the caller).
template <class T, class... Args> T* MakeObject(Args&&... args) {
    return new (std::nothrow) T(std::forward<Args>(args)...);
}

// Creates an object of class T and answers it as riid: the work of every class factory.
template <class T, class... Args> HRESULT CreateInstance(REFIID riid, void** ppv, Args&&... args) {
    const auto object =
        base::win::AdoptNew<typename T::InterfaceType>(MakeObject<T>(std::forward<Args>(args)...));
    if (!object) return E_OUTOFMEMORY;
    return object->QueryInterface(riid, ppv);
}

inline VARIANT_BOOL ToVb(bool b) {
    return b ? VARIANT_TRUE : VARIANT_FALSE;
}

// A Boolean answer through an output parameter.
inline HRESULT AnswerFlag(bool value, VARIANT_BOOL* result) {
    if (!result) return E_POINTER;
    *result = ToVb(value);
    return S_OK;
}

} // namespace kvw

// Every engine method body goes inside KV_TRY ... KV_CATCH: no exception leaves the engine.
#define KV_TRY try {
#define KV_CATCH                                                                                             \
    }                                                                                                        \
    catch (const std::bad_alloc&) {                                                                          \
        return E_OUTOFMEMORY;                                                                                \
    }                                                                                                        \
    catch (...) {                                                                                            \
        return E_UNEXPECTED;                                                                                 \
    }

#define KV_RESERVED(n)                                                                                       \
    HRESULT STDMETHODCALLTYPE Reserved##n() override {                                                       \
        return E_NOTIMPL;                                                                                    \
    }

// IsInitialized of every class that is initialised: whether its last Initialize succeeded (ready_).
#define KV_IS_INITIALIZED                                                                                    \
    HRESULT STDMETHODCALLTYPE IsInitialized(VARIANT_BOOL* result) override {                                 \
        return ::kvw::AnswerFlag(ready_, result);                                                            \
    }
