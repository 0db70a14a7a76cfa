// The location texts the engine reports and takes back.
#pragma once

#include "kvctl/core/locations.h"

#include <string>

namespace kvw {

// Location texts: kind word, a blank, the path in double quotes.
std::wstring MakeLocation(const wchar_t* kind, const std::wstring& path);
// The same into a buffer the caller keeps, so that a walk takes its memory once rather than per object.
void MakeLocation(const wchar_t* kind, const std::wstring& path, std::wstring& out);
using kv::ParseLocation;

} // namespace kvw
