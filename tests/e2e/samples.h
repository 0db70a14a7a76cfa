#pragma once
// The harmless samples that the shipped definitions detect, planted into the test prefix as the sample
// tool plants them, and what the end-to-end tests share besides.
#include <windows.h>

#include <string>

#include "tests/support/test_support.h"

namespace e2e {

extern const std::wstring kRunKey;     // HKCU, where the sample's start-up value goes
extern const std::wstring kToolbarKey; // HKCU, the sample's own key

std::wstring Env(const wchar_t* name);
using testing_support::SourceFolder;
// Sets a user option of the program (a 32-bit integer under the product key of HKCU).
void SetOption(const wchar_t* name, DWORD value);

// Prepares a program folder for a start that does nothing unasked: cookies scanned, no scan and no
// update check at start (an update is on record). ForgetOptions takes the user's options away again.
void QuietStart(const std::wstring& programFolder);
void ForgetOptions();

// Plants the samples; whatever is left of them is taken away at the end.
class PlantedSamples {
public:
    PlantedSamples();
    ~PlantedSamples();
    PlantedSamples(const PlantedSamples&) = delete;
    PlantedSamples& operator=(const PlantedSamples&) = delete;

    std::wstring sampleFolder, sampleFile, toolbarFolder, cookie;
};

} // namespace e2e
