// Fetching the update index and the definition files: http:// through WinHTTP, file:// from a local or
// network path. Files are addressed relative to the folder of the index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kvw {

// Called after each received block (and once with 0 before the first); false stops the transfer.
using FetchProgress = std::function<bool(std::uint64_t received)>;

enum class FetchResult { Ok, Failed, Stopped };

// Reads the whole resource at address into bytes, refusing anything larger than maxSize.
// On failure sets error to a description and code to an HRESULT.
FetchResult Fetch(const std::wstring& address, std::uint64_t maxSize, const FetchProgress& progress,
                  std::string& bytes, std::wstring& error, long& code);

// The address of a file named name in the folder of the index address.
std::wstring SiblingAddress(const std::wstring& indexAddress, const std::wstring& name);

// The local path of a file:// address ("file:///C:/x", "file://C:\x", "file:///work/x" as Z:\work\x,
// "file://server/share/x" as \\server\share\x); empty when it is not one.
std::wstring FileAddressToPath(const std::wstring& address);

} // namespace kvw
