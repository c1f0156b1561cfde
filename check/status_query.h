#pragma once
// The last stage of a run: asks the block-status service about each
// candidate and lists those it reports normal. A candidate counts as normal
// exactly when the service gives a 2xx answer that, read as UTF-8, holds
// "域名正常"; an answer in another encoding or a NUL before the verdict
// count as "blocked". A request that gets no usable answer (refused,
// unresolvable, timed out, broken off, over the size limit, or a status
// other than 2xx) fails; failed and unsent candidates are reported to the
// user once the run is over, never listed as results.
//
// The service is reached at CheckUrlPrefix() + domain. The prefix is built
// in and can be replaced by the environment variable
// QUORVEL_CHECK_URL_PREFIX (read once, at the first use).

#include <string>
#include <string_view>
#include <vector>

#include "check/controls.h"
#include "check/query_engine.h"
#include "store/verdict_store.h"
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
// The same check, the message naming the setting `name` (such as "\"prefix\""
// of an interfaces file) instead of the variable.
std::string NamedUrlPrefixProblem(std::string_view name, std::string_view prefix);

// Clears the result box, then asks the interface the list has selected
// (ActiveInterfaces(), by index) about each CR LF-ended line of the
// candidate box, as RunQueries does (in parallel when the interface allows),
// and appends each domain reported normal, followed by CR LF, to the result
// box, in the order of the candidate box. Before each candidate's first
// request the list's index is read again; when it is not the run's index the
// candidate is left out and nothing is sent (with an index that names no
// interface nothing is sent at all; with the built-in placeholder nothing is
// sent either, and ReportUnchecked gives NotConfiguredMessage as a notice
// with no domains). While the queries last the window's
// KeepGoing is polled (false stops the run) and ShowProgress tells how far
// they are; afterwards, when some candidates got no answer,
// ReportUnchecked says how many and why, with their domains. limits bounds
// each request and retry wait (the shipped bounds unless a test shrinks them).
void RunStatusQuery(Controls& window, const QueryLimits& limits = {});

// What the window is told after a run whose verdicts changed, code page
// 936: "与上次相比：3 个变为被封，1 个恢复正常" (a part without domains left out),
// and one line per domain, "a.com 变为被封" or "a.com 恢复正常", CR LF-ended.
Text ChangesMessage(const std::vector<store::Change>& changes);
Text ChangesDetails(const std::vector<store::Change>& changes);

// The progress text shown during the queries, code page 936:
// "已检测 12/200，正常 8，失败 1". From 100,000 candidates on, every count of
// 10,000 or more is written in 万 with at most one decimal, cut not rounded
// ("已检测 12.3万/75万，正常 8万，失败 9999"), so the line fits the title bar.
// With parallel "auto", "，节奏 12/秒" follows.
Text ProgressText(const QueryProgress& progress);
// n as ProgressText writes a large count: "9999", "1万", "12.3万", "75万".
std::string CompactCount(std::size_t n);

// What the user is told after a run that left candidates without an answer,
// in code page 936; "" when every candidate got one. failures counts the
// failed candidates by reason; service is the host and port asked, named
// when the service was found unreachable. A run the user stopped, with no
// failure besides, is told in one sentence; otherwise the counts by reason
// follow the total, in the order and words of FailureReasons(). The window
// adds where to find the domains.
Text UncheckedMessage(const UncheckedCounts& counts, const QuerySummary& summary, const MaskedText& service);
// A notice for a run the user stopped with no failure besides, else a warning.
Controls::ReportTone UncheckedTone(const UncheckedCounts& counts, const QuerySummary& summary);
// "host:port" of a prefix, the port spelt out also when it is the scheme's own.
std::string ServiceAddress(std::string_view prefix);

// Where the example interfaces file lies once installed, worked out from
// where the running program lies (so also under another install prefix):
// <prefix>/share/doc/quorvel/examples/interfaces.toml beside <prefix>/bin,
// or interfaces.example.toml beside the program on Windows. And where it
// lies in the source tree.
std::string InstalledInterfacesExample();
inline constexpr std::string_view kSourceInterfacesExample = "docs/interfaces.example.toml";

// What the user is told instead of a run when the selected interface is the
// built-in placeholder, which names no service: nothing is sent. Code page
// 936, one paragraph naming interfacesFile (as InterfacesFilePath() gives
// it), what a service must answer and where the example file lies (example,
// InstalledInterfacesExample() unless given).
Text NotConfiguredMessage(std::string_view interfacesFile, std::string_view example = {});

}  // namespace quorvel
