// The callback sinks as the engine sees them: through IScannerCallback / IUpdaterCallback / IDispatch
// pointers obtained with QueryInterface.
#include "engine/com_util.h"

#include "base/win/unique.h"
#include "engine/kvctlEvents.h"

#include <gtest/gtest.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <stdexcept>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// A flag value that no handler writes: shows that an output was left alone.
constexpr VARIANT_BOOL kUntouched = 0x1234;

// Returns the raw pointer that QueryInterface wrote. A failing call is recorded as a test failure
// but does not stop the test, so callers must still check the result for null. The reference that
// QueryInterface adds is never released here.
template <class T> T* Ask(IUnknown* sink, const IID& iid) {
    void* object = nullptr;
    EXPECT_EQ(sink->QueryInterface(iid, &object), S_OK);
    return static_cast<T*>(object);
}

// The engine side fires all seven scanner events in a fixed order. Each handler writes two logs:
// one with the event name and decoded text, and one with the raw BSTR pointer it received. Events
// that carry no string log nullptr in both.
TEST(ScannerSink, EveryEventReachesItsHandlerWithItsArgumentsInOrder) {
    TkvctlIScannerCallback sink;
    std::vector<std::wstring> calls;
    std::vector<BSTR> texts;
    // Shared by every handler. It checks that the sender is the sink object itself, not some other
    // face of it, and then writes both logs.
    auto note = [&](TkvctlIScannerCallback* sender, const std::wstring& what, BSTR text) {
        EXPECT_EQ(sender, &sink);
        // The "ScanComplete:" entry in the expected list shows that a null BSTR decodes to empty
        // text here.
        calls.push_back(what + L":" + base::win::FromBstr(text));
        texts.push_back(text);
    };
    sink.OnScanComplete = [&](TkvctlIScannerCallback* s) {
        note(s, L"ScanComplete", nullptr);
        return S_OK;
    };
    sink.OnScanAborted = [&](TkvctlIScannerCallback* s, BSTR r) {
        note(s, L"ScanAborted", r);
        return S_OK;
    };
    sink.OnFinishedItem = [&](TkvctlIScannerCallback* s, BSTR l) {
        note(s, L"FinishedItem", l);
        return S_OK;
    };
    sink.OnStartingItem = [&](TkvctlIScannerCallback* s, BSTR l) {
        note(s, L"StartingItem", l);
        return S_OK;
    };
    sink.OnPestDetected = [&](TkvctlIScannerCallback* s, LONG id, BSTR l) {
        note(s, L"PestDetected " + std::to_wstring(id), l);
        return S_OK;
    };
    // This handler only reads the flag and never writes it. The caller set it to VARIANT_TRUE, so
    // std::to_wstring prints "-1".
    sink.OnShouldScanContinue = [&](TkvctlIScannerCallback* s, VARIANT_BOOL* flag) {
        note(s, L"ShouldScanContinue " + std::to_wstring(*flag), nullptr);
        return S_OK;
    };
    sink.OnVerboseInformation = [&](TkvctlIScannerCallback* s, BSTR m) {
        note(s, L"VerboseInformation", m);
        return S_OK;
    };

    // The pointer is reached through the IDispatch base, and QueryInterface has to hand back the
    // IScannerCallback face.
    IScannerCallback* engineSide =
        Ask<IScannerCallback>(static_cast<IDispatch*>(&sink), IID_IScannerCallback);
    ASSERT_NE(engineSide, nullptr);
    // The texts cover embedded quotes, backslashes, a non-ASCII character and an empty string, so
    // the handler must receive each one unaltered.
    base::win::Bstr reason(L"user"), start(L"File \"C:\\a\\b.exe\""), done(L"Folder \"Z:\\t\\\x00e9\""),
        pest(L"RegKey \"HKEY_CURRENT_USER\\Software\\X\""), verbose(L"");
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(engineSide->StartingItem(start.Get()), S_OK);
    EXPECT_EQ(engineSide->PestDetected(-7, pest.Get()), S_OK);
    EXPECT_EQ(engineSide->ShouldScanContinue(&flag), S_OK);
    EXPECT_EQ(engineSide->FinishedItem(done.Get()), S_OK);
    EXPECT_EQ(engineSide->VerboseInformation(verbose.Get()), S_OK);
    EXPECT_EQ(engineSide->ScanAborted(reason.Get()), S_OK);
    EXPECT_EQ(engineSide->ScanComplete(), S_OK);

    // The order here is the call order above, not the order in which the handlers were assigned.
    // Any dispatching by slot that mixed up two events would show up as a mismatch.
    const std::vector<std::wstring> expected = {L"StartingItem:File \"C:\\a\\b.exe\"",
                                                L"PestDetected -7:RegKey \"HKEY_CURRENT_USER\\Software\\X\"",
                                                L"ShouldScanContinue -1:",
                                                L"FinishedItem:Folder \"Z:\\t\\\x00e9\"",
                                                L"VerboseInformation:",
                                                L"ScanAborted:user",
                                                L"ScanComplete:"};
    EXPECT_EQ(calls, expected);
    // The engine's own strings are lent to the handler, not copies.
    const std::vector<BSTR> lent = {start.Get(),   pest.Get(),   nullptr, done.Get(),
                                    verbose.Get(), reason.Get(), nullptr};
    // This compares pointer values, not text. Each handler receives exactly the BSTR the caller
    // passed, and both nullptr entries line up with the two events that carry no string.
    EXPECT_EQ(texts, lent);
}

// Same check for the seven updater events. Three of the handlers also write a continue answer
// through their VARIANT_BOOL* argument.
TEST(UpdaterSink, EveryEventReachesItsHandlerWithItsArgumentsInOrder) {
    TkvctlIUpdaterCallback sink;
    std::vector<std::wstring> calls;
    // Formats a LONG in decimal, so negative values keep their minus sign.
    auto n = [](LONG v) { return std::to_wstring(v); };
    // Sender check that every updater handler runs before it logs.
    auto from = [&](TkvctlIUpdaterCallback* s) { EXPECT_EQ(s, &sink); };
    sink.OnUpdateBegin = [&](TkvctlIUpdaterCallback* s, LONG files, LONG bytes) {
        from(s);
        calls.push_back(L"UpdateBegin " + n(files) + L" " + n(bytes));
        return S_OK;
    };
    sink.OnDownloadStarting = [&](TkvctlIUpdaterCallback* s, BSTR file, LONG size) {
        from(s);
        calls.push_back(L"DownloadStarting " + base::win::FromBstr(file) + L" " + n(size));
        return S_OK;
    };
    sink.OnDownloadProgress = [&](TkvctlIUpdaterCallback* s, BSTR file, LONG got, LONG size,
                                  VARIANT_BOOL* go) {
        from(s);
        calls.push_back(L"DownloadProgress " + base::win::FromBstr(file) + L" " + n(got) + L" " + n(size));
        *go = VARIANT_TRUE;
        return S_OK;
    };
    sink.OnDownloadFinished = [&](TkvctlIUpdaterCallback* s, BSTR file, LONG size) {
        from(s);
        calls.push_back(L"DownloadFinished " + base::win::FromBstr(file) + L" " + n(size));
        return S_OK;
    };
    sink.OnUpdateComplete = [&](TkvctlIUpdaterCallback* s, LONG files, LONG bytes) {
        from(s);
        calls.push_back(L"UpdateComplete " + n(files) + L" " + n(bytes));
        return S_OK;
    };
    sink.OnUpdateProgress = [&](TkvctlIUpdaterCallback* s, LONG a, LONG b, LONG c, LONG d, VARIANT_BOOL* go) {
        from(s);
        calls.push_back(L"UpdateProgress " + n(a) + L" " + n(b) + L" " + n(c) + L" " + n(d));
        *go = VARIANT_FALSE;
        return S_OK;
    };
    sink.OnUpdateError = [&](TkvctlIUpdaterCallback* s, LONG code, BSTR file, BSTR message,
                             VARIANT_BOOL* go) {
        from(s);
        calls.push_back(L"UpdateError " + n(code) + L" " + base::win::FromBstr(file) + L" " +
                        base::win::FromBstr(message));
        *go = VARIANT_FALSE;
        return S_OK;
    };

    IUpdaterCallback* engineSide =
        Ask<IUpdaterCallback>(static_cast<IDispatch*>(&sink), IID_IUpdaterCallback);
    ASSERT_NE(engineSide, nullptr);
    base::win::Bstr file(L"kvfile.dat"), message(L"hash mismatch");
    // Each flag starts at the opposite of what its handler writes. A correct final value therefore
    // proves that the write reached the caller's variable.
    VARIANT_BOOL progressFlag = VARIANT_FALSE, updateFlag = VARIANT_TRUE, errorFlag = VARIANT_TRUE;
    // 2147483647 is the largest LONG value, and UpdateComplete later passes -1. Both must reach
    // the handler without being clipped or reinterpreted.
    EXPECT_EQ(engineSide->UpdateBegin(5, 2147483647), S_OK);
    EXPECT_EQ(engineSide->DownloadStarting(file.Get(), 1000), S_OK);
    EXPECT_EQ(engineSide->DownloadProgress(file.Get(), 500, 1000, &progressFlag), S_OK);
    EXPECT_EQ(engineSide->UpdateProgress(1, 5, 500, 9000, &updateFlag), S_OK);
    EXPECT_EQ(engineSide->DownloadFinished(file.Get(), 1000), S_OK);
    EXPECT_EQ(engineSide->UpdateError(-2147024894, file.Get(), message.Get(), &errorFlag), S_OK);
    EXPECT_EQ(engineSide->UpdateComplete(4, -1), S_OK);

    const std::vector<std::wstring> expected = {L"UpdateBegin 5 2147483647",
                                                L"DownloadStarting kvfile.dat 1000",
                                                L"DownloadProgress kvfile.dat 500 1000",
                                                L"UpdateProgress 1 5 500 9000",
                                                L"DownloadFinished kvfile.dat 1000",
                                                L"UpdateError -2147024894 kvfile.dat hash mismatch",
                                                L"UpdateComplete 4 -1"};
    EXPECT_EQ(calls, expected);
    // The continue answers reach the engine's own flags as -1 and 0.
    EXPECT_EQ(progressFlag, -1);
    // The UpdateProgress and UpdateError handlers write VARIANT_FALSE over caller values that
    // started as VARIANT_TRUE.
    EXPECT_EQ(updateFlag, 0);
    EXPECT_EQ(errorFlag, 0);
}

// Two things are checked. The flag written through ShouldScanContinue follows state that can
// change between calls, and a handler's failing HRESULT is passed back to the caller as it is.
TEST(ScannerSink, ContinueAnswerFlowsBackAndHandlerStatusIsReturned) {
    TkvctlIScannerCallback sink;
    bool scanning = true;
    // The handler captures `scanning` by reference, so each call reads the value at the time of
    // that call.
    sink.OnShouldScanContinue = [&](TkvctlIScannerCallback*, VARIANT_BOOL* go) {
        *go = scanning ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    };
    // E_ABORT is returned directly and not thrown, so the exception handling is not involved.
    sink.OnStartingItem = [](TkvctlIScannerCallback*, BSTR) { return E_ABORT; };
    // This is a plain upcast with no QueryInterface, which is the same pointer the engine would
    // hold.
    IScannerCallback* engineSide = static_cast<IScannerCallback*>(&sink);
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(engineSide->ShouldScanContinue(&flag), S_OK);
    // The flag started as VARIANT_FALSE, so -1 shows the handler's VARIANT_TRUE came through.
    EXPECT_EQ(flag, -1);
    scanning = false;
    EXPECT_EQ(engineSide->ShouldScanContinue(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    // A failure status of a handler goes back to the engine unchanged.
    EXPECT_EQ(engineSide->StartingItem(nullptr), E_ABORT);
}

// No handler is assigned on either sink. Every event must still answer S_OK and leave its
// VARIANT_BOOL output untouched.
TEST(Sinks, EventsWithoutHandlerAnswerSuccessAndLeaveOutputsAlone) {
    TkvctlIScannerCallback scanner;
    TkvctlIUpdaterCallback updater;
    IScannerCallback* s = &scanner;
    IUpdaterCallback* u = &updater;
    base::win::Bstr text(L"x");
    // The four output flags, one for each event that has one. Each starts at kUntouched so that
    // any write, even a VARIANT_FALSE, can be detected.
    VARIANT_BOOL a = kUntouched, b = kUntouched, c = kUntouched, d = kUntouched;
    EXPECT_EQ(s->ScanComplete(), S_OK);
    EXPECT_EQ(s->ScanAborted(text.Get()), S_OK);
    EXPECT_EQ(s->FinishedItem(text.Get()), S_OK);
    EXPECT_EQ(s->StartingItem(text.Get()), S_OK);
    EXPECT_EQ(s->PestDetected(1, text.Get()), S_OK);
    EXPECT_EQ(s->ShouldScanContinue(&a), S_OK);
    EXPECT_EQ(s->VerboseInformation(text.Get()), S_OK);
    EXPECT_EQ(u->UpdateBegin(1, 2), S_OK);
    EXPECT_EQ(u->DownloadStarting(text.Get(), 3), S_OK);
    EXPECT_EQ(u->DownloadProgress(text.Get(), 1, 3, &b), S_OK);
    EXPECT_EQ(u->DownloadFinished(text.Get(), 3), S_OK);
    EXPECT_EQ(u->UpdateComplete(1, 3), S_OK);
    EXPECT_EQ(u->UpdateProgress(1, 1, 3, 3, &c), S_OK);
    EXPECT_EQ(u->UpdateError(5, text.Get(), text.Get(), &d), S_OK);
    EXPECT_EQ(a, kUntouched);
    EXPECT_EQ(b, kUntouched);
    EXPECT_EQ(c, kUntouched);
    EXPECT_EQ(d, kUntouched);
}

// Identity rules for both sink types, asked through both of their entry pointers. IUnknown and
// IDispatch resolve to the IDispatch base, and the sink's own IID resolves to the callback face.
// The other sink's IID and unrelated interfaces are refused.
TEST(Sinks, QueryInterfaceAnswersExactlyUnknownDispatchAndTheSinkInterface) {
    TkvctlIScannerCallback scanner;
    TkvctlIUpdaterCallback updater;
    // One row per sink type: the sink itself, the callback pointer the engine holds, the IID it
    // must grant and the other sink's IID it must refuse.
    struct Case {
        TkvctlEventsBaseSink* sink;
        IUnknown* asCallback; // the pointer the engine holds
        IID own;
        IID other;
    };
    const Case cases[] = {
        {&scanner, static_cast<IScannerCallback*>(&scanner), IID_IScannerCallback, IID_IUpdaterCallback},
        {&updater, static_cast<IUpdaterCallback*>(&updater), IID_IUpdaterCallback, IID_IScannerCallback}};
    // A sample of interfaces that neither sink implements. Each one must be refused with
    // E_NOINTERFACE.
    const IID refused[] = {IID_IConnectionPointContainer, IID_IScanner, IID_IClassFactory, IID_IErrorInfo};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sink->ClassName());
        // Both entry pointers are asked the same questions, so every answer has to be the same
        // whichever face is queried.
        for (IUnknown* from : {static_cast<IUnknown*>(static_cast<IDispatch*>(c.sink)), c.asCallback}) {
            void* unknown = nullptr;
            void* dispatch = nullptr;
            void* own = nullptr;
            ASSERT_EQ(from->QueryInterface(IID_IUnknown, &unknown), S_OK);
            ASSERT_EQ(from->QueryInterface(IID_IDispatch, &dispatch), S_OK);
            ASSERT_EQ(from->QueryInterface(c.own, &own), S_OK);
            // One identity, whichever pointer is asked.
            EXPECT_EQ(unknown, static_cast<IDispatch*>(c.sink));
            EXPECT_EQ(dispatch, static_cast<IDispatch*>(c.sink));
            EXPECT_EQ(own, c.asCallback);
            // The out pointer is preset to a non-null value, so a refusal has to actively clear it
            // to null.
            void* none = reinterpret_cast<void*>(1);
            EXPECT_EQ(from->QueryInterface(c.other, &none), E_NOINTERFACE);
            EXPECT_EQ(none, nullptr);
            for (const IID& iid : refused) {
                none = reinterpret_cast<void*>(1);
                EXPECT_EQ(from->QueryInterface(iid, &none), E_NOINTERFACE);
                EXPECT_EQ(none, nullptr);
            }
            // A null out pointer must be rejected with E_POINTER rather than being written
            // through.
            EXPECT_EQ(from->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        }
        // SinkIID has to name the same interface that QueryInterface grants as the sink's own.
        EXPECT_TRUE(IsEqualIID(c.sink->SinkIID(), c.own));
    }
}

// The engine pairs AddRef and Release arbitrarily, and here Release is called more often than
// AddRef. The sink must stay usable afterwards, which the final StartingItem call proves.
TEST(Sinks, ReferenceCountingNeverFreesTheSink) {
    TkvctlIScannerCallback sink;
    int started = 0;
    sink.OnStartingItem = [&](TkvctlIScannerCallback*, BSTR) {
        ++started;
        return S_OK;
    };
    IScannerCallback* engineSide = &sink;
    IDispatch* dispatch = &sink;
    // The sink is a member of its window: references the engine takes and gives back, even more releases
    // than it took, never free it.
    engineSide->AddRef();
    dispatch->AddRef();
    // There are four Releases on one face after a single AddRef on it, which drives any real count
    // below zero.
    for (int i = 0; i < 4; ++i)
        engineSide->Release();
    dispatch->Release();
    {
        // A smart pointer on the engine side lets go without freeing the sink.
        ComPtr<IScannerCallback> held(engineSide);
    }
    // The handler still runs, so neither the stray Releases nor the ComPtr destructor freed the
    // sink.
    EXPECT_EQ(engineSide->StartingItem(nullptr), S_OK);
    EXPECT_EQ(started, 1);
}

// IDispatch is present only for identity. Type information and name lookup are not implemented,
// method invokes find no member, and property access fails with a described exception. None of
// these may reach a handler.
TEST(Sinks, DispatchDeliversNothingAndRefusesPropertyAccessWithItsText) {
    TkvctlIScannerCallback scanner;
    TkvctlIUpdaterCallback updater;
    bool called = false;
    scanner.OnScanComplete = [&](TkvctlIScannerCallback*) {
        called = true;
        return S_OK;
    };
    for (TkvctlEventsBaseSink* sink :
         {static_cast<TkvctlEventsBaseSink*>(&scanner), static_cast<TkvctlEventsBaseSink*>(&updater)}) {
        IDispatch* dispatch = sink;
        SCOPED_TRACE(sink->ClassName());
        // The refusal text is built from the sink's ClassName. It is expected both in the
        // exception record and in the thread's error object.
        const std::wstring refusal =
            std::wstring(sink->ClassName()) + L" only supports sinking of method calls!";

        // The count is preset to 7, so the later check for 0 shows the method clears it even while
        // it returns E_NOTIMPL.
        UINT count = 7;
        EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
        EXPECT_EQ(count, 0u);
        // Preset to a non-null value so the test can show that GetTypeInfo nulls it on failure.
        ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
        EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
        EXPECT_EQ(info, nullptr);
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"ScanComplete")};
        DISPID id = 3;
        // Even a real event name is not resolved, and the output id is set to DISPID_UNKNOWN.
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_NOTIMPL);
        EXPECT_EQ(id, DISPID_UNKNOWN);

        DISPPARAMS none{nullptr, nullptr, 0, 0};
        // Several DISPIDs, including 0, are tried. A method call with no handler mapping answers
        // DISP_E_MEMBERNOTFOUND, even when the property-get flag is also set.
        for (DISPID member : {DISPID(1), DISPID(3), DISPID(0)}) {
            EXPECT_EQ(
                dispatch->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
                DISP_E_MEMBERNOTFOUND);
            EXPECT_EQ(dispatch->Invoke(member, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                       nullptr, nullptr, nullptr),
                      DISP_E_MEMBERNOTFOUND);
        }
        // Pure property flags take a different path and produce DISP_E_EXCEPTION, with a
        // description rather than member-not-found.
        for (WORD flags :
             {WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_PROPERTYPUT), WORD(DISPATCH_PROPERTYPUTREF)}) {
            // The record is filled by the sink and read back here. The assumption is that the
            // ExcepInfo wrapper frees its strings.
            base::win::ExcepInfo exception;
            VARIANT result;
            VariantInit(&result);
            EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, flags, &none, &result, &exception, nullptr),
                      DISP_E_EXCEPTION);
            EXPECT_EQ(base::win::FromBstr(exception.bstrDescription), refusal);
            EXPECT_EQ(base::win::FromBstr(exception.bstrSource), sink->ClassName());
            EXPECT_TRUE(FAILED(exception.scode));
            // Without an exception record the status still fails and the text is in the error object.
            const HRESULT hr = dispatch->Invoke(1, IID_NULL, 0, flags, &none, &result, nullptr, nullptr);
            EXPECT_TRUE(FAILED(hr));
            // MakeEngineError reads the thread's error object. rfind(refusal, 0) == 0 means the
            // message starts with the refusal text and may carry more after it.
            EXPECT_EQ(kvclient::MakeEngineError(hr).Message().rfind(refusal, 0), 0u);
        }
    }
    // None of the Invoke calls above reached OnScanComplete.
    EXPECT_FALSE(called);
}

// Handler exceptions are caught at the COM boundary, reported to OnHandlerException and turned
// into HRESULTs. A std::exception becomes E_UNEXPECTED, an EngineError keeps its own code,
// std::bad_alloc becomes E_OUTOFMEMORY, and anything else becomes E_UNEXPECTED.
TEST(Sinks, NoExceptionLeavesACallbackIntoTheEngine) {
    TkvctlIScannerCallback sink;
    std::vector<std::string> reported;
    // The hook receives the exception as an exception_ptr. Rethrowing it lets the test recover
    // what() for standard exceptions, and non-standard ones are logged as "?".
    sink.OnHandlerException = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reported.push_back(e.what());
        } catch (...) {
            reported.push_back("?");
        }
    };
    sink.OnStartingItem = [](TkvctlIScannerCallback*, BSTR) -> HRESULT {
        throw std::runtime_error("broken");
    };
    sink.OnPestDetected = [](TkvctlIScannerCallback*, LONG, BSTR) -> HRESULT {
        throw kvclient::EngineError(E_ACCESSDENIED, L"denied");
    };
    // Throwing an int exercises the path for exceptions that do not derive from std::exception.
    sink.OnShouldScanContinue = [](TkvctlIScannerCallback*, VARIANT_BOOL*) -> HRESULT { throw 42; };
    IScannerCallback* engineSide = &sink;
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(engineSide->StartingItem(nullptr), E_UNEXPECTED);
    EXPECT_EQ(engineSide->PestDetected(1, nullptr), E_ACCESSDENIED);
    EXPECT_EQ(engineSide->ShouldScanContinue(&flag), E_UNEXPECTED);
    // The hook ran once for each throwing handler, in call order, with the text of each exception.
    EXPECT_EQ(reported, (std::vector<std::string>{"broken", "denied", "?"}));

    // A reporting hook that throws is contained too.
    sink.OnHandlerException = [](std::exception_ptr) { throw std::logic_error("hook"); };
    // The hook's own exception is also caught, and the status is still E_UNEXPECTED.
    EXPECT_EQ(engineSide->StartingItem(nullptr), E_UNEXPECTED);

    TkvctlIUpdaterCallback updater;
    updater.OnUpdateError = [](TkvctlIUpdaterCallback*, LONG, BSTR, BSTR, VARIANT_BOOL*) -> HRESULT {
        throw std::bad_alloc();
    };
    // The updater sink maps std::bad_alloc to E_OUTOFMEMORY in the same way the scanner sink maps
    // its exceptions.
    EXPECT_EQ(static_cast<IUpdaterCallback*>(&updater)->UpdateError(0, nullptr, nullptr, &flag),
              E_OUTOFMEMORY);
}

} // namespace
