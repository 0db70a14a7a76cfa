#pragma once
// trace.log: one line per event, only when the file exists when tracing starts.
#include <windows.h>

#include <string>

// "<short date>[ <long time>]/<last four digits of the tick count>: <message>" with CR LF; the time is
// left out at exactly midnight.
std::string FormatTraceLine(const SYSTEMTIME& localTime, DWORD tickCount, const std::string& message);

// Short date, and unless it is exactly midnight a blank and the long (seconds) or short time.
std::string FormatDateTime(const SYSTEMTIME& localTime, bool seconds);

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
