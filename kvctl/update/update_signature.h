// The update index's signature, checked against the publisher's key this engine was built with.
#pragma once

#include <string>

namespace kvw {

// Empty when the index text carries a valid signature of the publisher's key (the one this engine was
// built with), with signedText set to the part it covers; otherwise why not, in words.
std::wstring CheckIndexSignature(const std::string& text, std::string& signedText);

} // namespace kvw
