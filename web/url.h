#pragma once
// Taking a URL text apart into host, port and request target. These are
// plain text rules, not a URL parser: no percent-decoding, no validation,
// only "http://" and "https://" recognised, and the results are what the
// rules give even where a standards-conforming parser would disagree
// (user information, a "?" right after the host, "http://" inside a query).

#include <optional>
#include <string_view>

#include "text/text.h"

namespace quorvel {

// The host of url, lower-cased (ASCII only).
//
// Plain mode (levels omitted): the text after "https://" when the URL starts
// with it, otherwise after the first "http://" ("http://" is assumed when it
// occurs nowhere), up to the next "/". With mainDomain only the last two
// dot-separated labels remain ("localhost" stays whole).
//
// Level mode (levels supplied, any value): every "http://" and "https://" is
// removed, the text is cut at the first "/", and the dots are counted from
// the right, a dot in the very last byte not counting. With mainDomain the
// result keeps levels + 1 labels, otherwise levels + 2; when there are too
// few dots the whole host is kept. levels <= 0 counts no dot.
//
// In both modes, unless keepPort, the text from the first ":" on is dropped.
// The empty URL gives "".
Text UrlHost(std::string_view url, bool mainDomain = false, bool keepPort = false,
             std::optional<int> levels = std::nullopt);

// The port: the leading digits after the last ":" of the host-with-port (0
// when none follow, as in "http://example.com:/"), otherwise 443 when the
// URL starts with "https" in any letter case, else 80.
int UrlPort(std::string_view url);

// The request target: from the first "/" at or after the place where the
// host stands in url (found ignoring case, after the "https://" or
// "http://" UrlHost took it from, so a host such as "h" or "tp" is not found
// inside the scheme) to the end, query and fragment included, in the URL's
// own letter case; "/" when there is none.
Text UrlPath(std::string_view url);

}  // namespace quorvel

namespace quorvel {

// text with every byte for which encode(byte) holds written as "%" and two
// upper-case hex digits; every other byte stays as it is.
Text PercentEncodeBytes(std::string_view text, bool (*encode)(unsigned char byte));

// The request target as it may go on the wire: every byte an HTTP request
// line cannot carry (control bytes including CR and LF, space, DEL, '#',
// '"', '<', '>', '\', '^', '`', '{', '|', '}' and bytes 0x80 to 0xFF) becomes
// "%" and two upper-case hex digits; every other byte, "%" included, stays.
Text EncodeRequestTarget(std::string_view target);

// Whether host can be handed to name resolution as it stands: labels of
// ASCII letters, digits, "-" and "_", 1 to 63 bytes each, separated by single
// dots (one final dot allowed), 253 bytes at most in all. Dotted IPv4
// addresses pass; anything with ":", "?", "@", spaces and the like does not.
bool IsValidHost(std::string_view host);

// Whether text is an IPv6 address in its usual written form (eight groups
// of 1 to 4 hex digits, one "::" standing for a run of zero groups, an IPv4
// address for the last two), without brackets and without a zone.
bool IsIpv6Address(std::string_view text);

// Where a request for url goes: the host, port and request target of
// UrlHost, UrlPort and UrlPath, held to what can be sent. Beyond those
// rules, a host written as a bracketed IPv6 address ("http://[::1]:8080/")
// is taken whole, brackets included.
struct RequestAddress {
  bool https = false;  // the URL starts with "https://", in any letter case
  Text host;           // lower case
  Text writtenHost;    // the same bytes in the URL's own letter case (for showing it, masked)
  int port = 0;        // 1..65535: the URL's own, or the scheme's when it names none or an empty one
  Text target;         // as UrlPath gives it, not yet encoded for the wire
};

// What keeps a URL from being sent, as a code: the caller words it for its
// user (UrlProblemPhrase gives the English phrase). part is what the phrase
// quotes from the URL: the user information, the host or the port.
enum class UrlFault {
  kNone,
  kNoHost,           // names no host
  kUserInformation,  // "user@" before the host
  kQueryBeforePath,  // no "/" between the host and the query
  kNotIpv6,          // a bracketed host that is no IPv6 address
  kNotHostName,      // a host that is no host name
  kBadPort,          // a port that is not a number from 1 to 65535
  kHostNotEnded,     // a prefix whose host no "/" ends (UrlPrefixFault only)
};
struct UrlProblem {
  UrlFault fault = UrlFault::kNone;
  std::string part;
};
// The English phrase for a problem, as it follows a name for the URL; ""
// for none.
std::string UrlProblemPhrase(const UrlProblem& problem);

// Takes url apart for a request. When the request cannot be sent, *problem
// (when supplied) gets what is wrong, as a phrase that follows a name for
// the URL: names no host; holds user information before the host; has no
// "/" between the host and a query; names a host that is no host name or
// IPv6 address; names a port that is not a number from 1 to 65535 (a port
// of other characters is not cut to its leading digits). Otherwise *problem
// is made "". FetchUrl sends nothing for such a URL.
RequestAddress ParseRequestUrl(std::string_view url, std::string* problem = nullptr);

// "host:port" of an address, the port always written: "[::1]:8080",
// "example.org:443".
Text HostAndPort(const RequestAddress& address);

// The origin of an address as a Referer line carries it: "http://" or
// "https://", the host, ":" and the port unless it is the scheme's, and "/".
Text AddressOrigin(const RequestAddress& address);

// AddressOrigin of url parsed by ParseRequestUrl; "" when the URL cannot be
// sent.
Text UrlOrigin(std::string_view url);

// What is wrong with a prefix that a domain is appended to for each request,
// as a phrase (see ParseRequestUrl); "" when every request made from it can
// be sent to the one host and port it names. Beyond ParseRequestUrl's
// problems: the host must be ended by a "/" within the prefix, or the
// domain would join the host or its port.
std::string UrlPrefixProblem(std::string_view prefix);
// The same as a code, for callers that word it themselves.
UrlProblem UrlPrefixFault(std::string_view prefix);

}  // namespace quorvel
