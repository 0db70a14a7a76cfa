#pragma once
// The samples the shipped definitions detect besides those of samples.h: the browsers' (a tracker's cookies,
// a listed extension, a blocked add-on, a hijacked search address) and a running program, for the tests
// that need every kind of definition to find something.
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace e2e {

// The browser samples, as tools/plant-samples plants them: a Chrome cookie store holding a cookie of
// hotjar.com (a tracker of the EasyPrivacy list) and one of an ordinary site; a Chrome profile with an
// extension on the researchers' list and a default search address with a hijack mark of Firefox's list; a
// Firefox profile with an add-on on Firefox's blocklist. The browsers' folders this made go at the end.
class PlantedBrowserSamples {
public:
    PlantedBrowserSamples();
    ~PlantedBrowserSamples();
    PlantedBrowserSamples(const PlantedBrowserSamples&) = delete;
    PlantedBrowserSamples& operator=(const PlantedBrowserSamples&) = delete;

    std::wstring chromeProfile, chromeStore, firefoxProfile;

private:
    std::vector<std::wstring> made_; // the folders to take away
};

// The process sample: a copy of the test program named kvsample-agent.exe, running (it only waits) until
// the end.
class RunningAgent {
public:
    RunningAgent();
    ~RunningAgent();
    RunningAgent(const RunningAgent&) = delete;
    RunningAgent& operator=(const RunningAgent&) = delete;
    bool Running() const;

    testing_support::TempFolder folder;
    std::wstring image;

private:
    PROCESS_INFORMATION process_{};
};

} // namespace e2e
