// Creation of the engine's classes, shared by the class factories of kvctl.dll and by KVClean.exe.
#pragma once

#include "kvapi/kvctl_intf.h"

#include <span>

namespace kvw {

// One class of the engine: its id, the name its registration gives it, and how an object is made.
struct EngineClass {
    const CLSID* clsid;
    const wchar_t* name;
    HRESULT (*create)(REFIID, void**);
};
// Every class the engine serves: kvctl.dll registers and hands out factories for exactly these.
std::span<const EngineClass> EngineClasses();

// How many scan steps the scanners of this process have begun. The exterminator tells its removal job of a
// new scan by it: the first removal after a scan opens a new quarantine session.
unsigned long ScanStepsBegun();

// Creates an object of the class and answers riid; CLASS_E_CLASSNOTAVAILABLE for an unknown class.
HRESULT CreateEngineObject(REFCLSID clsid, REFIID riid, void** ppv);

} // namespace kvw
