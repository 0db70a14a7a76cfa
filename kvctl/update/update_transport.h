// Fetching the update index and the definition files: http:// through WinHTTP, file:// from a local or
// network path. Files are addressed relative to the folder of the index.
//
// Nothing the other end does can hold a fetch for long: the transfer runs on a worker thread while the
// caller waits in slices of at most 200 ms, asks its progress question at every slice, and gives up at an
// overall deadline or when the data comes slower than a minimum rate. A fetch that is given up returns at
// once; its worker ends by itself (every blocking call it makes has a timeout of its own) and drops what
// it read.
#pragma once

#include "kvctl/core/locations.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kvw {

// Called with the bytes received so far: once with 0 before the transfer, after every 64 KiB, and at
// least every 200 ms while waiting for data. False stops the transfer.
using FetchProgress = std::function<bool(std::uint64_t received)>;

enum class FetchResult { Ok, Failed, Stopped };

struct FetchLimits {
    std::uint32_t deadlineMs = 0;        // the whole fetch, connecting included
    std::uint32_t minBytesPerSecond = 0; // over every window of rateWindowMs before the end
    std::uint32_t rateWindowMs = 10000;
    std::uint32_t progressIntervalMs = 200;
};

// The limits for a file of the given size: a generous base, plus the time the size takes at the minimum
// rate; and those of the update index (which a check without callbacks must not wait on for long).
FetchLimits LimitsForSize(std::uint64_t size);
FetchLimits IndexLimits();

// Reads the whole resource at address into bytes, refusing anything larger than maxSize.
// On failure sets error to a description and code to an HRESULT.
FetchResult Fetch(const std::wstring& address, std::uint64_t maxSize, const FetchLimits& limits,
                  const FetchProgress& progress, std::string& bytes, std::wstring& error, long& code);

// Takes the bytes of a resource as they arrive, in order (on the caller's thread, at every wait slice);
// false stops the fetch, which then fails.
using FetchSink = std::function<bool(std::string_view data)>;
// The same, handing the bytes to sink as they arrive instead of holding them: what is held at once is
// what arrives within one wait slice.
FetchResult Fetch(const std::wstring& address, std::uint64_t maxSize, const FetchLimits& limits,
                  const FetchProgress& progress, const FetchSink& sink, std::wstring& error, long& code);

// The address of a file named name in the folder of the index address.
std::wstring SiblingAddress(const std::wstring& indexAddress, const std::wstring& name);

using kv::FileAddressToPath;

} // namespace kvw
