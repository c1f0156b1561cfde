#pragma once
// A made-up pool of domain names such as a user pastes into the window: one
// per line (CR LF), mostly lower-case ASCII with the common suffixes, some
// subdomains, some upper case, some names in Chinese, a few with a scheme
// or a path. The same count always gives the same bytes.

#include "text/text.h"

namespace quorvel {

// count lines of code page 936 text.
Text MakeDomainPool(int count);

// The six suffix patterns of the check run, in the order of its check boxes.
inline constexpr const char* kSuffixPatterns[] = {
    "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.cn",
    "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.fun", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.top",
    "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.net", "[a-zA-Z0-9][-a-zA-Z0-9]{0,62}.com.cn",
};

}  // namespace quorvel
