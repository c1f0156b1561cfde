// "域名正常" in UTF-8, compressed each way a service may send it: the fetch
// tests decode them, the status query tests judge them.
#pragma once

#include <string>

namespace quorvel::fixtures {

inline const std::string kGzippedNormal(
    "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\x7B\x3A\x7F\xFE\xD3\x09\xBD\xCF\xD6\x2E\x7E\xBA\x63\x07"
    "\x00\x10\x87\xB7\x36\x0C\x00\x00\x00",
    33);
inline const std::string kDeflatedNormal(
    "\x78\x9C\x7B\x3A\x7F\xFE\xD3\x09\xBD\xCF\xD6\x2E\x7E\xBA\x63\x07\x00\x38\x63\x08\xB1", 21);

}  // namespace quorvel::fixtures
