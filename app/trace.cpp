/*
 * Formats dates and times in the user's locale and appends trace lines to a file. DateText and
 * TimeText fill a 128-character buffer through the Windows formatting calls. FormatDateTime joins
 * the two, and FormatTraceLine turns that into ANSI text with tick digits and the message added.
 * TraceLog::Start has to run before Write, because until then enabled_ is false and every line is
 * dropped.
 */
#include "app/trace.h"

#include "base/win/text.h"
#include "base/win/unique.h"

#include "app/program.h"

#include <string>

std::wstring DateText(const SYSTEMTIME& t) {
    wchar_t buffer[128];
    const int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, buffer, 128);
    // The returned count includes the terminating zero, so n - 1 characters are kept; 0 means the
    // call failed, which gives the empty text.
    return n > 0 ? std::wstring(buffer, static_cast<size_t>(n - 1)) : std::wstring();
}

namespace {

std::wstring TimeText(const SYSTEMTIME& t, TimeOfDay time) {
    wchar_t buffer[128], format[80];
    int n = 0;
    // The short form uses the user's own short time pattern; only when that pattern cannot be read
    // does it fall back to the default format without seconds.
    if (time == TimeOfDay::Short && GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTTIME, format, 80) > 0)
        n = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, format, buffer, 128);
    else
        n = GetTimeFormatW(LOCALE_USER_DEFAULT, time == TimeOfDay::Short ? TIME_NOSECONDS : 0, &t, nullptr,
                           buffer, 128);
    return n > 0 ? std::wstring(buffer, static_cast<size_t>(n - 1)) : std::wstring();
}
} // namespace

std::wstring FormatDateTime(const SYSTEMTIME& t, TimeOfDay time) {
    std::wstring text = DateText(t);
    // With LongUnlessMidnight, 00:00:00 gives the date alone, while 00:00:01 adds the time.
    if (time == TimeOfDay::Short || t.wHour != 0 || t.wMinute != 0 || t.wSecond != 0)
        text += L' ' + TimeText(t, time);
    return text;
}

std::string FormatTraceLine(const SYSTEMTIME& localTime, DWORD tickCount, const std::string& message) {
    std::string ticks = std::to_string(tickCount);
    // Keeps only the last four digits, so 123456789 becomes "6789"; counts of four digits or fewer
    // stay whole.
    if (ticks.size() > 4) ticks.erase(0, ticks.size() - 4);
    return base::win::ToAnsi(FormatDateTime(localTime, TimeOfDay::LongUnlessMidnight)) + '/' + ticks + ": " +
           message + "\r\n";
}

void TraceLog::Start(const std::wstring& programFolder) {
    path_ = programFolder + L"trace.log";
    // Checked only here, so creating the file later does not turn tracing on.
    enabled_ = FileExists(path_);
}

void TraceLog::Write(const std::string& message) const {
    if (!enabled_) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::string line = FormatTraceLine(now, GetTickCount(), message);
    // Opened and closed for every line, so the log is complete on disk whatever happens afterwards;
    // others may read it meanwhile.
    const base::win::UniqueFile file(CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    // A failed or short write goes unreported.
    WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(file.Get());
}
