#pragma once
// trace.log: one line per event, only when the file exists when tracing starts.
#include <windows.h>

#include <string>

// "<short date>[ <long time>]/<last four digits of the tick count>: <message>" with CR LF; the time is
// left out at exactly midnight.
std::string FormatTraceLine(const SYSTEMTIME& localTime, DWORD tickCount, const std::string& message);

// The time of day in a recorded date and time: the user's long time format (with seconds), left out at
// exactly midnight, as the trace log and the last scan keep it; or the user's short time format, always
// written, as the last update is recorded.
enum class TimeOfDay { LongUnlessMidnight, Short };

// A date in the user's short date format.
std::wstring DateText(const SYSTEMTIME& date);

// The one date-and-time text of the program: the user's short date, then a blank and the time of day.
std::wstring FormatDateTime(const SYSTEMTIME& localTime, TimeOfDay time);

class TraceLog {
public:
    // The switch is set once: on exactly when program folder + "trace.log" exists now.
    void Start(const std::wstring& programFolder);
    bool Enabled() const { return enabled_; }
    // Appends one line (creating the file if it was deleted meanwhile). Failures are ignored.
    void Write(const std::string& message) const;

private:
    bool enabled_ = false;
    std::wstring path_;
};
