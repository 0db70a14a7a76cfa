#include "app/trace.h"

#include "base/win/unique.h"

#include "app/program.h"

#include <string>

namespace {
std::string DateText(const SYSTEMTIME& t) {
    char buffer[128];
    int n = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, n - 1) : std::string();
}

std::string TimeText(const SYSTEMTIME& t, bool seconds) {
    char buffer[128];
    int n =
        GetTimeFormatA(LOCALE_USER_DEFAULT, seconds ? 0 : TIME_NOSECONDS, &t, nullptr, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, n - 1) : std::string();
}
} // namespace

std::string FormatDateTime(const SYSTEMTIME& t, bool seconds) {
    std::string text = DateText(t);
    if (t.wHour != 0 || t.wMinute != 0 || t.wSecond != 0) text += ' ' + TimeText(t, seconds);
    return text;
}

std::string FormatTraceLine(const SYSTEMTIME& localTime, DWORD tickCount, const std::string& message) {
    std::string ticks = std::to_string(tickCount);
    if (ticks.size() > 4) ticks.erase(0, ticks.size() - 4);
    return FormatDateTime(localTime, true) + '/' + ticks + ": " + message + "\r\n";
}

void TraceLog::Start(const std::wstring& programFolder) {
    path_ = programFolder + L"trace.log";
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
    WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(file.Get());
}
