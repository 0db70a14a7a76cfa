#pragma once
// Definition updates for the end-to-end tests: definition sets published as the publishing tool does,
// and the program's update index address (testing_support::LoopbackServer serves a published folder).
#include <cstdint>
#include <string>

namespace e2e {

// The definitions version of the shipped sources.
std::uint32_t ShippedDefinitionsVersion();
// Publishes the shipped sources, those the build generates and `extraSource`, as definitions version
// `version`, into `folder` (ending in a backslash): the five definition files and kvupdate.idx.
void PublishDefinitions(const std::wstring& folder, const std::string& extraSource, std::uint32_t version);
// Points the "UpdateIndex" address in the res.ini of a program folder at `address`.
void SetUpdateIndex(const std::wstring& programFolder, const std::wstring& address);
// The file:// address of a path.
std::wstring FileAddress(const std::wstring& path);

} // namespace e2e
