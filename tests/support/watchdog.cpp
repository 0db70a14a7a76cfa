// A test that hangs is stopped with its name, rather than leaving the whole program to the runner's
// timeout with nothing printed (a killed program's buffered output is lost). Every test program links
// this in; it registers itself before main.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The slowest ordinary test takes some 15 s; a program whose tests are long by design (the kill sweep) gives
// its own limit through KV_TEST_LIMIT_SECONDS.
DWORD LimitMs() {
    static const DWORD limit = [] {
        const char* text = std::getenv("KV_TEST_LIMIT_SECONDS");
        const unsigned long seconds = text ? std::strtoul(text, nullptr, 10) : 0;
        return seconds > 0 && seconds < 86400 ? static_cast<DWORD>(seconds * 1000) : DWORD{180000};
    }();
    return limit;
}

class Watchdog final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& info) override {
        EnterCriticalSection(&lock_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        started_ = GetTickCount();
        running_ = true;
        LeaveCriticalSection(&lock_);
        if (!thread_) thread_ = CreateThread(nullptr, 0, &Watchdog::Watch, this, 0, nullptr);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        EnterCriticalSection(&lock_);
        running_ = false;
        LeaveCriticalSection(&lock_);
    }
    Watchdog() { InitializeCriticalSection(&lock_); }

private:
    static DWORD WINAPI Watch(void* p) {
        auto* self = static_cast<Watchdog*>(p);
        for (;;) {
            Sleep(1000);
            EnterCriticalSection(&self->lock_);
            const bool over = self->running_ && GetTickCount() - self->started_ > LimitMs();
            const std::string name = self->name_;
            LeaveCriticalSection(&self->lock_);
            if (!over) continue;
            std::fflush(stdout);
            std::fprintf(stderr, "\n[ WATCHDOG ] %s has run for more than %lu s: stopping the program\n",
                         name.c_str(), LimitMs() / 1000);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }

    CRITICAL_SECTION lock_;
    std::string name_;
    DWORD started_ = 0;
    bool running_ = false;
    HANDLE thread_ = nullptr;
};

const bool g_registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    return true;
}();

} // namespace
