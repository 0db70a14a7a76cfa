#pragma once
// The language files the product ships: every file under res\ of the sources (any depth) with a section
// of texts, so that a language added later is checked as well.
#include <string>
#include <vector>

namespace testing_support {

std::vector<std::wstring> ShippedTextFiles();

} // namespace testing_support
