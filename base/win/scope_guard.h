#pragma once
// Runs a function when the scope ends, however it ends: the one way to undo or finish something on every
// exit path without an owner class of its own.
#include <utility>

namespace base::win {

template <class F> class ScopeGuard {
public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ~ScopeGuard() {
        if (armed_) f_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // The function does not run after all.
    void Dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

// Sets `flag` to `value` for the scope, then back to what it was, and calls `after` (may be empty-handed:
// pass a function that does nothing).
template <class After> auto SetForScope(bool& flag, bool value, After after) {
    const bool previous = flag;
    flag = value;
    return ScopeGuard([&flag, previous, after = std::move(after)] {
        flag = previous;
        after();
    });
}

} // namespace base::win
