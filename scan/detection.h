#pragma once
// One detected object, as the scan recorded it, and the list of them that the main window owns.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TPestObj {
    int PestId = 0;
    std::wstring Name;
    std::wstring Kind; // the location's text before its first double quote, trimmed
    std::wstring Category;
    std::wstring Location; // as the engine reported it
    std::wstring Path;     // the object's path from the location
    bool HasRow = false;   // this record created its pest's row (rows are found by their pest id data)
    bool PathToCorrect = false; // a file whose Path awaits its file-name correction (CorrectFileNames)
    // Unique for the run: a handler that let messages run finds its record again by it, since the
    // list may have changed meanwhile and an index (or even an address) may then name another record.
    std::uint64_t Serial = NextSerial();

    static std::uint64_t NextSerial() {
        static std::uint64_t last = 0;
        return ++last;
    }
};

using TDetections = std::vector<std::unique_ptr<TPestObj>>;

// An object the scan found and left where it is on purpose (a tracker's cookies in a browser profile whose
// user visits the tracker's site), as the engine told it: shown with its pest's details, never removed.
struct TSparedObj {
    int PestId = 0;
    std::wstring Location;     // as the engine reported it
    std::wstring Site;         // the site the user visits, or logs into
    long Reason = 0;           // SparedReason
    std::uint64_t Visited = 0; // the last visit (FILETIME, UTC); 0 when the reason is not a visit
};
using TSpared = std::vector<TSparedObj>;

// The index of the record with this serial, or -1 when it is no longer in the list.
inline std::ptrdiff_t FindDetection(const TDetections& detections, std::uint64_t serial) {
    for (std::size_t i = 0; i < detections.size(); ++i)
        if (detections[i]->Serial == serial) return static_cast<std::ptrdiff_t>(i);
    return -1;
}
