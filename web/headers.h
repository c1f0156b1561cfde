#pragma once
// Small text operations of the web layer and the rules that prepare the
// header text of a request. A header text is lines of name ":" value joined
// by "\r\n"; the name is what stands before the line's first ":".

#include <optional>
#include <string_view>

#include "text/text.h"

namespace quorvel {

// The first byte upper-cased when it is an ASCII letter, the rest unchanged.
Text CapitalizeFirst(std::string_view text);

// The text between the first left (searched from start; below 1 means 1)
// and the next right after it; "" when either is missing. In the markers
// (not in text) "#引号" stands for a double quote. An empty left matches at
// position 1 of a non-empty text; an empty right always gives "".
Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 std::optional<int> start = std::nullopt, bool ignoreCase = false);

// The text after the first ":" with spaces (half- and full-width, not tabs)
// trimmed from both ends; "" without a ":".
Text TextAfterColon(std::string_view text);

// The bytes from position 1 up to the first marker found at or after start
// (below 1 means 1); "" when the marker is missing.
Text TextBefore(std::string_view text, std::string_view marker,
                std::optional<int> start = std::nullopt, bool ignoreCase = false);

// Drops lines without ":" (empty ones included) and upper-cases the first
// letter of the name and every letter after a "-" in it; nothing else
// changes. The kept lines are joined by "\r\n" with no break after the last.
Text NormalizeHeaderNames(std::string_view headers);

// The value of the first "User-Agent:" (exact case, possibly the tail of a
// longer name), trimmed; kDefaultUserAgent when the headers hold no
// "User-Agent:" in any letter case. When that value comes out empty (the
// name is present only in another letter case, or blank), the trimmed
// value of the header line that names it in any case is used, and the
// default agent when that is blank too.
Text PickUserAgent(std::string_view headers);

// Adds, in this order and each only when its name occurs nowhere in the text
// (ASCII case ignored): "Accept: */*", "Referer: " url, "Accept-Language:
// zh-cn", and for method 1 (POST) "Content-Type:
// application/x-www-form-urlencoded". An empty text starts as "Accept: */*".
// The url goes on the Referer line as given (spaces, "#", "%" and bytes
// 0x80 to 0xFF included), except that each control byte (below 0x20, and
// 7F) is written "%" and two upper-case hex digits: a CR or LF there would
// end the line and start one the caller never wrote.
Text CompleteHeaders(std::string_view headers, std::string_view url, int method);

// headers unchanged for empty cookies; headers "\r\n" cookies when the cookie
// text holds "Cookie:" itself; otherwise headers "\r\nCookie: " cookies.
Text AppendCookieHeader(std::string_view headers, std::string_view cookies);

}  // namespace quorvel

namespace quorvel {

// The lines of a prepared header text that may go on the wire, in order:
// the text is split at "\r\n" and a line is left out when it is empty, has
// no ":", or still holds a CR or LF of its own. No line that survives can
// end the header block early or start a header the text did not name.
TextList HeaderLinesToSend(std::string_view headers);

}  // namespace quorvel
