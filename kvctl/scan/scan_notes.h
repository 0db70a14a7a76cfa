// What a scan could not examine, object by object, for a callback that wants every one: a scanner whose
// callback also answers IScanNotes tells it each such object with its reason as the step meets it (on
// the scanning thread, in walk order), besides the count the step reports at its end. The engine's own
// interface, not part of kvapi: KVClean's callback answers it, the application's does not need to.
#pragma once

#include <oaidl.h>
#include <unknwn.h>

// {6A1D3F52-8C47-4E0B-9B1E-2F5C7D0A4E91}
MIDL_INTERFACE("6A1D3F52-8C47-4E0B-9B1E-2F5C7D0A4E91")
IScanNotes : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE ObjectNotExamined(BSTR location, BSTR reason) = 0;
};

#if defined(__MINGW32__)
__CRT_UUID_DECL(IScanNotes, 0x6A1D3F52, 0x8C47, 0x4E0B, 0x9B, 0x1E, 0x2F, 0x5C, 0x7D, 0x0A, 0x4E, 0x91)
#endif
