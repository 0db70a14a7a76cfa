#pragma once
// The program entry's last line of defence: a failure that nothing else caught.

#include <functional>

// Runs body. A failure that leaves it is shown in a message box where the application has its window, or
// written as a line on standard error where it has none (no usable display, say); the result is then 1,
// else 0.
int RunReportingFailure(const std::function<void()>& body);
