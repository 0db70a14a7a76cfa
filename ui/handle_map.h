#pragma once
// Which of this process's windows belong to which of our objects, kept in the process. Window properties
// would say the same, but each property lookup is a request to the window server (under Wine a round trip
// to the Wine server), and the lookup runs for every message a window sees: a list filling while a scan
// runs sees hundreds of them a second, and every request is one the scan waits behind.
#include <windows.h>

#include <unordered_map>

namespace ui {

template <class Value> class HandleMap {
public:
    void Set(HWND hwnd, const Value& value) {
        Exclusive hold(lock_);
        map_[hwnd] = value;
    }
    void Erase(HWND hwnd) {
        Exclusive hold(lock_);
        map_.erase(hwnd);
    }
    // The value kept for the window, or a default-constructed one.
    Value Find(HWND hwnd) const {
        AcquireSRWLockShared(&lock_);
        auto it = map_.find(hwnd);
        Value value = it == map_.end() ? Value{} : it->second;
        ReleaseSRWLockShared(&lock_);
        return value;
    }

private:
    class Exclusive {
    public:
        explicit Exclusive(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
        ~Exclusive() { ReleaseSRWLockExclusive(&lock_); }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        SRWLOCK& lock_;
    };

    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::unordered_map<HWND, Value> map_;
};

} // namespace ui
