// The small definition set the tests of the definition files build on, and the fuzz target of them starts
// from: version 7, two pests (12 with all its texts, 3 with its name only), three signatures in two sizes
// (two of one size), a registry value, two cookie domains (one ASCII, spelt with a dot and capitals; one
// international), a quick location, a cookie store and a text.
#pragma once

namespace kvtest {

inline constexpr const char* kSampleDefinitions = R"(# test definitions
version = 7
[quick]
location = %TEMP%\q
[cookiestores]
store = %APPDATA%\Cookies
[text]
Hello = W\u00f6rld
[pest 12]
name = Twelve
category = Adware
risk = High
recommendation = delete
description = see http://x.example/
hash = 5 2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824
regvalue = HKEY_CURRENT_USER\Software\Run\T*
[pest 3]
name = Three
hash = 5 0000000000000000000000000000000000000000000000000000000000000000
hash = 999 1111111111111111111111111111111111111111111111111111111111111111
cookie = .Three.Example
cookie = bücher.example
)";

} // namespace kvtest
