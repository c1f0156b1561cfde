#pragma once
// Whether a candidate domain is itself a public suffix ("com.cn", "gov.cn",
// "bj.cn"): a name under which anyone registers, which no one publishes
// links to. The answer comes from the Public Suffix List through libpsl;
// this file is the one place that knows it, so a build for another system
// can hand over a list file of its own.

#include <string>
#include <string_view>

namespace quorvel {

// True when domain, in any ASCII letter case, is a rule of the list's ICANN
// section (a wildcard rule counts, an exception does not). Labels beyond
// ASCII are looked up as the list has them (punycode "xn--" forms match).
// The empty text, and every domain when no list could be loaded, gives false.
bool IsPublicSuffix(std::string_view domain);

// The list file to read instead of the one the system installs, a libpsl
// ".dafsa" or the list's own ".dat" text; "" for the system's. Either way
// the newer of that file and the list the library was built with is used,
// and the built-in one when the file cannot be read. Takes effect only
// before the first IsPublicSuffix; the build setting
// QUORVEL_PUBLIC_SUFFIX_FILE gives the default.
void SetPublicSuffixFile(std::string path);

}  // namespace quorvel
