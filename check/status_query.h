#pragma once
// The last stage of a run: asks the block-status service about each
// candidate and lists those it reports normal. A candidate counts as normal
// exactly when the service's answer, read as UTF-8, holds "域名正常";
// a failed request, an error page, an answer in another encoding or a NUL
// before the verdict all count as "not normal", and nothing is reported.
//
// The service is reached at CheckUrlPrefix() + domain. The prefix is built
// in and can be replaced by the environment variable
// QUORVEL_CHECK_URL_PREFIX (read once, at the first use).

#include <string>
#include <string_view>

#include "check/controls.h"
#include "text/text.h"

namespace quorvel {

// The environment variable that overrides the built-in prefix.
inline constexpr const char* kCheckUrlPrefixVariable = "QUORVEL_CHECK_URL_PREFIX";
// The built-in prefix. The host name is a reserved example name, so a build
// that is not pointed at a real service sends nothing anywhere.
inline constexpr std::string_view kBuiltInCheckUrlPrefix =
    "http://status.quorvel.example/4hq8tvwd/wxcheck?url=";

// The URL of the service up to and including "url=": the value of
// QUORVEL_CHECK_URL_PREFIX when it is set and not empty, else the built-in
// one. Read once; later changes of the environment are not seen.
const Text& CheckUrlPrefix();

// "" when CheckUrlPrefix() is usable: it starts with http:// or https://
// (scheme letters in any case), names a host, and holds only printable ASCII
// characters without blanks. Otherwise a one-line UTF-8 message for the
// user that names the variable and says what is wrong. Start-up checks this
// and refuses to run when it is not empty.
std::string CheckUrlPrefixProblem();
// The same check for any prefix value; an empty value is not usable.
std::string CheckUrlPrefixProblem(std::string_view prefix);

// The body of the answer to a GET of url, up to its first NUL byte; "" when
// the request failed or the answer had no body. Blocks until the answer is in.
Text FetchPageText(std::string_view url);

// Asks the service about domain, appended to the prefix byte for byte (no
// trimming, no case change; the web layer escapes what a URL cannot carry).
// True when the answer holds "域名正常" in UTF-8. False, without sending
// anything, when CheckUrlPrefixProblem() is not empty.
bool IsReportedNormal(std::string_view domain);

// Clears the result box, then, for each CR LF-ended line of the candidate
// box in order, while the interface list has index 0 selected (checked
// before each line; any other index skips the line and sends nothing), asks
// the service and appends each domain reported normal, followed by CR LF, to
// the result box. One request at a time.
void RunStatusQuery(Controls& window);

}  // namespace quorvel
