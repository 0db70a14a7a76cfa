// The scheduled scan in Windows' Task Scheduler, and the setting kept beside the program's options.
#include "kvctl/shared/task_scheduler.h"

#include "base/win/error.h"
#include "base/win/unique.h"
#include "kvctl/core/sha256.h"
#include "kvctl/core/text.h"

#include <sddl.h>
#include <taskschd.h>
#include <wrl/client.h>

namespace kvw {

using Microsoft::WRL::ComPtr;

const wchar_t kProductOptionsKey[] = L"Software\\Tervo Brisko Scoutra";

namespace {

constexpr const wchar_t* kKeyName = L"Schedule";

// Returns def when the value is missing, is not REG_DWORD or is not exactly four bytes long, so a
// value of the wrong type reads as the default and never as partial bytes.
DWORD ReadDword(HKEY key, const wchar_t* name, DWORD def) {
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return def;
    return value;
}

std::wstring ReadText(HKEY key, const wchar_t* name) {
    wchar_t text[128] = {};
    // The size leaves out the last wchar_t, so the zeroed buffer always ends in a terminator even
    // if the stored string has none; a value longer than 127 characters fails the query and reads
    // as empty, while a 64-character hex digest fits.
    DWORD size = sizeof text - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return L"";
    // wcsnlen is bounded by the byte count the query returned, so the text stops at the first zero
    // or at the data's end, whichever comes first.
    return std::wstring(text, wcsnlen(text, size / sizeof(wchar_t)));
}

// Time is kept as minutes since midnight, e.g. 20:30 is stored as 1230; ReadScheduleSetting splits
// it back with / 60 and % 60.
bool WriteSetting(const std::wstring& optionsKey, const ScheduleSetting& setting) {
    base::win::UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, ScheduleKeyOf(optionsKey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        key.Put(), nullptr) != ERROR_SUCCESS)
        return false;
    const kv::ScanSchedule& s = setting.schedule;
    const std::pair<const wchar_t*, DWORD> values[] = {
        {L"Frequency", static_cast<DWORD>(s.frequency)},
        {L"Day", static_cast<DWORD>(s.day)},
        {L"Time", static_cast<DWORD>(s.hour * 60 + s.minute)},
        {L"Full", s.full ? 1u : 0u},
        {L"Remove", s.remove ? 1u : 0u},
    };
    bool ok = true;
    // The call stands left of && ok, so every value is written even after an earlier one failed;
    // ok still ends false if any write failed.
    for (const auto& [name, value] : values)
        ok = RegSetValueExW(key.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                 ERROR_SUCCESS &&
             ok;
    const std::wstring& sha = setting.keptXmlSha;
    // The byte count includes the terminating zero, e.g. (64 + 1) * 2 = 130 bytes for a SHA-256
    // hex digest; the result is true only if this and all the DWORD writes succeeded.
    return RegSetValueExW(key.Get(), L"TaskXmlSha256", 0, REG_SZ, reinterpret_cast<const BYTE*>(sha.c_str()),
                          static_cast<DWORD>((sha.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
           ok;
}

// Hashes the UTF-8 bytes of the XML; CheckScheduledScan compares this with the stored
// TaskXmlSha256, so both sides must hash the same way.
std::wstring Sha256Hex(const std::wstring& text) {
    const std::string bytes = kv::WideToUtf8(text);
    return kv::Utf8ToWide(kv::DigestToHex(kv::Sha256::Of(bytes.data(), bytes.size())));
}

TaskFailure Failure(TaskFailure::Step step, HRESULT hr) {
    return {step, hr};
}

// Either code means the product's folder or the task in it is absent; callers treat both alike.
bool NotFound(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// The Task Scheduler, connected to this computer.
HRESULT Connect(ComPtr<ITaskService>& service) {
    // The in-process COM object needs COM already initialised on the calling thread; Connect with
    // four empty VARIANTs connects to the local computer as the current user.
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                  reinterpret_cast<void**>(service.GetAddressOf()));
    if (FAILED(hr)) return hr;
    VARIANT none;
    VariantInit(&none);
    return service->Connect(none, none, none, none);
}

// The product's folder; made when asked to and missing.
HRESULT ProductFolder(ITaskService* service, bool make, ComPtr<ITaskFolder>& folder) {
    const base::win::Bstr path(kTaskFolder);
    HRESULT hr = service->GetFolder(path.Get(), folder.ReleaseAndGetAddressOf());
    // Returns at once on success, on any error other than not-found, or when not asked to make the
    // folder, so with make false a missing folder comes back as a not-found code.
    if (SUCCEEDED(hr) || !NotFound(hr) || !make) return hr;
    ComPtr<ITaskFolder> root;
    const base::win::Bstr rootPath(L"\\");
    if (FAILED(hr = service->GetFolder(rootPath.Get(), root.GetAddressOf()))) return hr;
    VARIANT security;
    VariantInit(&security);
    hr = root->CreateFolder(path.Get(), security, folder.ReleaseAndGetAddressOf());
    // Another process made it meanwhile.
    if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) hr = service->GetFolder(path.Get(), folder.ReleaseAndGetAddressOf());
    return hr;
}

std::wstring Xml(IRegisteredTask* task) {
    base::win::Bstr xml;
    // An empty string stands for a failed read; CheckScheduledScan then never takes the hash match
    // and compares instead.
    if (FAILED(task->get_Xml(xml.Put()))) return L"";
    return xml.Str();
}

std::vector<kv::TaskDifference> Compare(const std::wstring& programFolder, const std::wstring& xml,
                                        const kv::ScanSchedule& schedule) {
    kv::TaskFacts facts;
    std::string error;
    // XML that cannot be parsed counts as having neither trigger nor action, so the task reads as
    // changed rather than as set.
    if (!kv::ReadTaskXml(xml, facts, error)) return {kv::TaskDifference::NoTrigger, kv::TaskDifference::NoAction};
    return kv::CompareTask(facts, schedule, programFolder + L"KVClean.exe", kv::ScheduledScanArguments(schedule));
}

std::wstring UserSid() {
    base::win::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return L"";
    DWORD size = 0;
    // This first call only asks for the buffer size; a size still zero means the query failed, and
    // the function returns empty.
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (!size || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) return L"";
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return L"";
    // The string from ConvertSidToStringSidW is freed by owner when the function returns, after
    // the return value has copied it.
    const base::win::UniqueLocalMem owner(text);
    return text;
}

} // namespace

std::wstring ScheduleKeyOf(const std::wstring& optionsKey) {
    return optionsKey + L"\\" + kKeyName;
}

std::wstring ScheduledTaskName() {
    // The SID gives each user account a task name of its own within the one shared folder; if the
    // SID cannot be read, the name ends after "scan ".
    return L"Scheduled scan " + UserSid();
}

std::wstring ScheduledTaskPath() {
    return std::wstring(kTaskFolder) + L"\\" + ScheduledTaskName();
}

ScheduleSetting ReadScheduleSetting(const std::wstring& optionsKey) {
    ScheduleSetting setting;
    base::win::UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ScheduleKeyOf(optionsKey).c_str(), 0, KEY_QUERY_VALUE, key.Put()) !=
        ERROR_SUCCESS)
        return setting;
    kv::ScanSchedule& s = setting.schedule;
    // Defaults: frequency 0, day 1 and noon (720 minutes); going by NextRunDate's comparison with
    // wDayOfWeek, day 0 is Sunday, so day 1 is Monday.
    const DWORD frequency = ReadDword(key.Get(), L"Frequency", 0), day = ReadDword(key.Get(), L"Day", 1),
                time = ReadDword(key.Get(), L"Time", 12 * 60);
    // A value out of range reads as no schedule: nothing is checked that was never set so.
    if (frequency > 2 || day > 6 || time >= 24 * 60) return setting;
    s.frequency = static_cast<kv::ScheduleFrequency>(frequency);
    s.day = static_cast<int>(day);
    s.hour = static_cast<int>(time / 60);
    s.minute = static_cast<int>(time % 60);
    s.full = ReadDword(key.Get(), L"Full", 0) != 0;
    s.remove = ReadDword(key.Get(), L"Remove", 0) != 0;
    setting.keptXmlSha = ReadText(key.Get(), L"TaskXmlSha256");
    return setting;
}

bool CookieScanOption(const std::wstring& optionsKey) {
    base::win::UniqueKey key;
    // A missing key, like a missing value, reads as on.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, optionsKey.c_str(), 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS)
        return true;
    return ReadDword(key.Get(), L"CookieScan", 1) != 0;
}

std::wstring NextRunDate(const kv::ScanSchedule& schedule, const SYSTEMTIME& now) {
    FILETIME day{};
    SYSTEMTIME midnight = now;
    midnight.wHour = midnight.wMinute = midnight.wSecond = midnight.wMilliseconds = 0;
    SystemTimeToFileTime(&midnight, &day);
    ULARGE_INTEGER at{};
    at.LowPart = day.dwLowDateTime;
    at.HighPart = day.dwHighDateTime;
    // Compared to the minute: a schedule at the current minute counts as passed and moves to the
    // next day.
    const bool laterToday = schedule.hour * 60 + schedule.minute > now.wHour * 60 + now.wMinute;
    int skip = laterToday ? 0 : 1;
    if (schedule.frequency == kv::ScheduleFrequency::Weekly) {
        // Days until the set weekday, e.g. now Wednesday (3), schedule day 1: (1 - 3 + 7) % 7 = 5,
        // the next Monday; on the set day with the time passed, 7.
        skip = (schedule.day - now.wDayOfWeek + 7) % 7;
        if (skip == 0 && !laterToday) skip = 7;
    }
    // One day is 864,000,000,000 FILETIME units of 100 ns, added to the midnight of now.
    at.QuadPart += static_cast<ULONGLONG>(skip) * 24 * 3600 * 10000000ull;
    day.dwLowDateTime = at.LowPart;
    day.dwHighDateTime = at.HighPart;
    SYSTEMTIME next{};
    FileTimeToSystemTime(&day, &next);
    wchar_t text[16];
    // "YYYY-MM-DD" is 10 characters plus the terminator, within the 16 of the buffer.
    swprintf(text, 16, L"%04u-%02u-%02u", next.wYear, next.wMonth, next.wDay);
    return text;
}

ScheduleResult SetScheduledScan(const std::wstring& programFolder, const std::wstring& optionsKey,
                                const kv::ScanSchedule& schedule, const std::wstring& description) {
    ScheduleResult result;
    // Ensures a trailing backslash so "KVClean.exe" can be appended; an empty folder stays empty.
    const std::wstring folder = programFolder.empty() || programFolder.back() == L'\\' ? programFolder
                                                                                      : programFolder + L"\\";
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> tasks;
    HRESULT hr = Connect(service);
    if (FAILED(hr)) {
        result.failure = Failure(TaskFailure::Step::Reach, hr);
        return result;
    }
    const base::win::Bstr name(ScheduledTaskName());
    if (schedule.frequency == kv::ScheduleFrequency::Off) {
        // Without making the folder: a missing folder or task counts as already deleted, since
        // only other errors fail.
        hr = ProductFolder(service.Get(), false, tasks);
        if (SUCCEEDED(hr)) hr = tasks->DeleteTask(name.Get(), 0);
        if (FAILED(hr) && !NotFound(hr)) {
            result.failure = Failure(TaskFailure::Step::Delete, hr);
            return result;
        }
        // The folder goes with the last user's task (deleting one that still holds tasks fails).
        ComPtr<ITaskFolder> root;
        const base::win::Bstr rootPath(L"\\"), ours(kTaskFolder);
        // DeleteFolder's result is ignored, because it fails while other users' tasks remain; the
        // folder object is released before the deletion.
        if (tasks && SUCCEEDED(service->GetFolder(rootPath.Get(), root.GetAddressOf()))) {
            tasks.Reset();
            root->DeleteFolder(ours.Get(), 0);
        }
        // Writes the default setting, Off with no hash, so a later CheckScheduledScan returns Off
        // without asking the Task Scheduler; KeepSetting carries S_OK because the registry's own
        // code is not kept.
        result.done = WriteSetting(optionsKey, ScheduleSetting{});
        if (!result.done) result.failure = Failure(TaskFailure::Step::KeepSetting, S_OK);
        return result;
    }
    if (FAILED(hr = ProductFolder(service.Get(), true, tasks))) {
        result.failure = Failure(TaskFailure::Step::MakeFolder, hr);
        return result;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    kv::TaskXmlInput input;
    input.schedule = schedule;
    input.command = folder + L"KVClean.exe";
    input.workingDirectory = folder.substr(0, folder.size() - 1);
    input.userId = UserSid();
    input.author = L"Tervo Brisko Scoutra";
    input.description = description;
    // Uses the local time, so the date is the first day on which the set time is still to come.
    input.startDate = NextRunDate(schedule, now);
    result.xml = kv::ScheduledTaskXml(input);
    const base::win::Bstr xml(result.xml);
    VARIANT none;
    VariantInit(&none);
    ComPtr<IRegisteredTask> task;
    // TASK_CREATE_OR_UPDATE replaces this user's existing task of the same name;
    // TASK_LOGON_INTERACTIVE_TOKEN runs it only while the user is logged on, with no password
    // stored.
    hr = tasks->RegisterTask(name.Get(), xml.Get(), TASK_CREATE_OR_UPDATE, none, none, TASK_LOGON_INTERACTIVE_TOKEN,
                             none, task.GetAddressOf());
    if (FAILED(hr) || !task) {
        result.failure = Failure(TaskFailure::Step::Register, hr);
        return result;
    }
    // The hash kept is of the XML read back, not of result.xml, so a later check matches the text
    // as the Task Scheduler holds it; the setting is written even when differences were found.
    result.keptXml = Xml(task.Get());
    result.differences = Compare(folder, result.keptXml, schedule);
    result.done = WriteSetting(optionsKey, ScheduleSetting{schedule, Sha256Hex(result.keptXml)});
    if (!result.done) result.failure = Failure(TaskFailure::Step::KeepSetting, S_OK);
    return result;
}

namespace {

// The task this program registered, as the Task Scheduler keeps it.
HRESULT OpenScheduledTask(ComPtr<IRegisteredTask>& task) {
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> tasks;
    HRESULT hr = Connect(service);
    // Each step runs only after the previous one succeeded, so the code of the first failing step
    // comes back, and a missing folder as well as a missing task reaches NotFound.
    if (SUCCEEDED(hr)) hr = ProductFolder(service.Get(), false, tasks);
    const base::win::Bstr name(ScheduledTaskName());
    if (SUCCEEDED(hr)) hr = tasks->GetTask(name.Get(), task.ReleaseAndGetAddressOf());
    return hr;
}

} // namespace

std::wstring RegisteredTaskXml(TaskFailure& failure) {
    ComPtr<IRegisteredTask> task;
    HRESULT hr = OpenScheduledTask(task);
    if (FAILED(hr) || !task) {
        failure = Failure(NotFound(hr) ? TaskFailure::Step::NoSuchTask : TaskFailure::Step::Ask, hr);
        return L"";
    }
    return Xml(task.Get());
}

ScheduleCheck CheckScheduledScan(const std::wstring& programFolder, const std::wstring& optionsKey) {
    ScheduleCheck check;
    const ScheduleSetting setting = ReadScheduleSetting(optionsKey);
    check.schedule = setting.schedule;
    if (setting.schedule.frequency == kv::ScheduleFrequency::Off) return check;
    ComPtr<IRegisteredTask> task;
    HRESULT hr = OpenScheduledTask(task);
    // Checked before FAILED, so a missing folder or task reads as Missing with no failure
    // recorded.
    if (NotFound(hr)) {
        check.state = ScheduleCheck::State::Missing;
        return check;
    }
    if (FAILED(hr) || !task) {
        check.state = ScheduleCheck::State::Unknown;
        check.failure = Failure(TaskFailure::Step::Ask, hr);
        return check;
    }
    const std::wstring xml = Xml(task.Get());
    const std::wstring folder = programFolder.back() == L'\\' ? programFolder : programFolder + L"\\";
    // A matching hash means AsSet without parsing; XML that differs can still be AsSet when
    // Compare finds nothing different.
    if (!xml.empty() && Sha256Hex(xml) == setting.keptXmlSha) {
        check.state = ScheduleCheck::State::AsSet;
    } else {
        check.differences = Compare(folder, xml, setting.schedule);
        check.state = check.differences.empty() ? ScheduleCheck::State::AsSet : ScheduleCheck::State::Changed;
    }
    VARIANT_BOOL enabled = VARIANT_TRUE;
    // If get_Enabled fails, enabled stays true; a disabled task is Changed even when the hash
    // matched, with Disabled put first unless Compare already listed it first.
    if (SUCCEEDED(task->get_Enabled(&enabled)) && enabled == VARIANT_FALSE) {
        if (check.differences.empty() || check.differences.front() != kv::TaskDifference::Disabled)
            check.differences.insert(check.differences.begin(), kv::TaskDifference::Disabled);
        check.state = ScheduleCheck::State::Changed;
    }
    return check;
}

} // namespace kvw
