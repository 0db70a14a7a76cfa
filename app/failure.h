#pragma once
// Failures the user is told of: a failed engine call, and the program entry's last line of defence for a
// failure that nothing else caught.
#include "engine/com_util.h"

#include <functional>
#include <optional>

// Shows a failed engine call (kvclient::TryEngineCall) through the application's general error display:
// its text under the display's line in the user's language. Nothing when the call did not fail.
void ShowEngineFailure(const std::optional<kvclient::EngineFailure>& failure);

// Runs body. A failure that leaves it is shown in a message box where the application has its window, or
// written as a line on standard error where it has none (no usable display, say); the result is then 1,
// else 0.
int RunReportingFailure(const std::function<void()>& body);
