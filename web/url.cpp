/*
 * Cuts URLs into host, port and path and checks them for faults. The cutting works on text with
 * 1-based positions, where -1 means not found; ParseAddress builds on it, judges host and port
 * strictly and stops at the first fault. ParseRequestUrl, UrlOrigin and UrlPrefixFault go through
 * ParseAddress, and UrlProblemPhrase words the fault, an empty phrase meaning there is none. Hosts
 * come out in lower case, so the URL's own spelling is found again by a search that ignores case,
 * begun at HostSearchStart.
 */
#include "web/url.h"

#include "web/headers.h"

namespace quorvel {
namespace {

// Cuts the text before its first ":" unless the port is to stay.
Text DropPort(Text host, bool keepPort) {
  if (keepPort) return host;
  const int colon = FindText(host, ":");
  if (colon != -1) host = TextLeft(host, colon - 1);
  return host;
}

Text PlainHost(std::string_view url, bool mainDomain, bool keepPort) {
  Text t = ToLower(url);
  if (TextRight(t, 1) != "/") t += "/";
  if (TextLeft(t, 8) == "https://") {
    t = TextBetween(t, "https://", "/");
  } else {
    if (FindText(t, "http://") == -1) t = "http://" + t;
    t = TextBetween(t, "http://", "/");
  }
  if (mainDomain) {
    const TextList labels = SplitText(t, ".");
    if (labels.Count() >= 2) t = ConcatText(labels[labels.Count() - 1], ".", labels[labels.Count()]);
  }
  return DropPort(std::move(t), keepPort);
}

Text LevelHost(std::string_view url, bool mainDomain, bool keepPort, int levels) {
  Text t = ToLower(url);
  t = ReplaceText(t, "http://", "", 1, -1, true);
  t = ReplaceText(t, "https://", "", 1, -1, true);
  const int slash = FindText(t, "/");
  if (slash != -1) t = TextLeft(t, slash - 1);

  const int n = TextLength(t);
  int p = n;
  for (int i = 0; i < levels; ++i) {
    p = FindTextReverse(t, ".", p);
    if (p == -1) break;  // once lost, every later search is lost too
  }
  const int d = p == -1 ? -1 : FindTextReverse(t, ".", p);
  if (mainDomain) {
    // With d == -1 this keeps the whole text.
    t = TextRight(t, n - d);
  } else if (d != -1) {
    const int e = FindTextReverse(t, ".", d);
    if (e != -1) t = TextRight(t, n - e);
  }
  return DropPort(std::move(t), keepPort);
}

// Where the host starts to be looked for: after the scheme UrlHost took the
// host from, or position 1 when it assumed "http://".
int HostSearchStart(std::string_view url) {
  if (ToLower(TextLeft(url, 8)) == "https://") return 9;
  const int http = FindText(url, "http://", 1, true);
  return http == -1 ? 1 : http + 7;
}

}  // namespace

Text UrlHost(std::string_view url, bool mainDomain, bool keepPort, std::optional<int> levels) {
  // A levels of 0 still counts as given and takes the dot-counting way; only a missing value leads
  // to PlainHost.
  if (levels) return LevelHost(url, mainDomain, keepPort, *levels);
  return PlainHost(url, mainDomain, keepPort);
}

int UrlPort(std::string_view url) {
  const Text host = UrlHost(url, false, true);
  const int colon = FindTextReverse(host, ":");
  if (colon != -1) return ToInt(TextMid(host, colon + 1, TextLength(host)));
  return TextLeft(ToLower(url), 5) == "https" ? 443 : 80;
}

Text UrlPath(std::string_view url) {
  const Text host = UrlHost(url);
  const int hostAt = FindText(url, host, HostSearchStart(url), true);
  const int slash = FindText(url, "/", hostAt, true);
  if (slash == -1) return "/";
  return TextMid(url, slash, TextLength(url));
}

}  // namespace quorvel

namespace quorvel {

Text PercentEncodeBytes(std::string_view text, bool (*encode)(unsigned char byte)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and the shift
    // would index outside kHex. 0xE9 gives "%E9".
    const auto byte = static_cast<unsigned char>(ch);
    if (encode(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

Text EncodeRequestTarget(std::string_view target) {
  // "%" is not in the set, so escapes already in the target are not encoded twice: "/a b%20c"
  // becomes "/a%20b%20c".
  return PercentEncodeBytes(target, [](unsigned char byte) {
    static constexpr std::string_view kUnsafe = "#\"<>\\^`{|} ";
    return byte < 0x20 || byte >= 0x7F || kUnsafe.find(static_cast<char>(byte)) != std::string_view::npos;
  });
}

bool IsValidHost(std::string_view host) {
  // One final dot is allowed and does not count towards the 253. A second one leaves an empty last
  // label, which the return at the end refuses.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t labelLength = 0;
  for (const char ch : host) {
    if (ch == '.') {
      if (labelLength == 0) return false;
      labelLength = 0;
      continue;
    }
    const bool allowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                         (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!allowed || ++labelLength > 63) return false;
  }
  return labelLength > 0;
}

}  // namespace quorvel

namespace quorvel {
namespace {

bool IsIpv4Address(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t j = i;
    int value = 0;
    while (j < text.size() && j - i < 4 && text[j] >= '0' && text[j] <= '9') value = value * 10 + (text[j++] - '0');
    // The scan stops after four digits, so value cannot overflow, and a fourth digit is refused
    // here. So is an empty part, as in "1..2.3" or after a final dot.
    if (j == i || j - i > 3 || value > 255) return false;
    ++parts;
    if (j == text.size()) return parts == 4;
    if (text[j] != '.' || parts == 4) return false;
    i = j + 1;
  }
}

bool IsHexDigit(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// "a port is ...", shown with the port text as written.
}  // namespace

bool IsIpv6Address(std::string_view text) {
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (text.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
  } else if (text.empty() || text.front() == ':') {
    return false;
  }
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && IsHexDigit(text[j])) ++j;
    if (j < text.size() && text[j] == '.') {
      // An IPv4 address stands for the last two groups.
      if (!IsIpv4Address(text.substr(i))) return false;
      groups += 2;
      break;
    }
    if (j == i || j - i > 4) return false;
    ++groups;
    if (j == text.size()) break;
    if (text[j] != ':') return false;
    i = j + 1;
    if (i < text.size() && text[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
    } else if (i == text.size()) {
      return false;  // a single ":" at the end
    }
  }
  // "::" stands for at least one group, so no more than seven may be written beside it; without it
  // there must be exactly eight.
  return compressed ? groups <= 7 : groups == 8;
}

namespace {

// fault must not be null. On a fault the address comes back partly filled, with port and
// writtenHost not yet set from the URL, so callers have to look at the fault first.
RequestAddress ParseAddress(std::string_view url, UrlProblem* fault) {
  UrlProblem& why = *fault;
  why = {};
  RequestAddress address;
  address.https = ToLower(TextLeft(url, 8)) == "https://";
  address.target = UrlPath(url);
  const Text hostAndPort = UrlHost(url, false, true);

  // This comes before the split at ":", or "user:pw@host" would be read as host "user" with a bad
  // port.
  if (hostAndPort.find('@') != Text::npos) {
    why = {UrlFault::kUserInformation, hostAndPort.substr(0, hostAndPort.find('@') + 1)};
    return address;
  }
  if (hostAndPort.find_first_of("?#") != Text::npos) {
    why = {UrlFault::kQueryBeforePath, {}};
    return address;
  }

  std::string_view port;
  bool hasPort = false;
  if (!hostAndPort.empty() && hostAndPort.front() == '[') {
    const std::size_t close = hostAndPort.find(']');
    // The host keeps its brackets: "[::1]:8080" gives host "[::1]" and port "8080". Only the text
    // between them goes to IsIpv6Address.
    address.host = hostAndPort.substr(0, close == Text::npos ? Text::npos : close + 1);
    const std::string_view after = close == Text::npos ? std::string_view() : std::string_view(hostAndPort).substr(close + 1);
    if (close == Text::npos || !IsIpv6Address(std::string_view(address.host).substr(1, close - 1)) ||
        (!after.empty() && after.front() != ':')) {
      why = {UrlFault::kNotIpv6, hostAndPort};
      return address;
    }
    if (!after.empty()) {
      hasPort = true;
      port = after.substr(1);
    }
  } else {
    // Splitting at the first colon leaves "1:2" as the port of "host:1:2", which the digit check
    // then refuses.
    const std::size_t colon = hostAndPort.find(':');
    address.host = hostAndPort.substr(0, colon);
    if (colon != Text::npos) {
      hasPort = true;
      port = std::string_view(hostAndPort).substr(colon + 1);
    }
    if (address.host.empty()) {
      why = {UrlFault::kNoHost, {}};
      return address;
    }
    if (!IsValidHost(address.host)) {
      why = {UrlFault::kNotHostName, address.host};
      return address;
    }
  }

  // The host as the URL spells it: the lower-cased host stands at the same
  // place with the same length.
  if (const int at = FindText(url, address.host, HostSearchStart(url), true); at != -1) {
    address.writtenHost = TextMid(url, at, TextLength(address.host));
  }

  // An empty port ("http://example.com:/") means the scheme's own.
  address.port = address.https ? 443 : 80;
  if (hasPort && !port.empty()) {
    // The limit of five digits keeps std::stoi from throwing. Text that is no number becomes 0 and
    // fails the same range test as a real 0 or 99999.
    const bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
    const int number = digits ? std::stoi(std::string(port)) : 0;
    if (number < 1 || number > 65535) {
      why = {UrlFault::kBadPort, std::string(port)};
      return address;
    }
    address.port = number;
  }
  return address;
}

}  // namespace

// The port is written even when it is the scheme's own, unlike in AddressOrigin.
Text HostAndPort(const RequestAddress& address) { return ConcatText(address.host, ":", std::to_string(address.port)); }

std::string UrlProblemPhrase(const UrlProblem& problem) {
  const std::string& part = problem.part;
  switch (problem.fault) {
    case UrlFault::kNone: return {};
    case UrlFault::kNoHost: return "names no host";
    case UrlFault::kUserInformation:
      return "holds user information (\"" + part + "\" before the host), which cannot be sent";
    case UrlFault::kQueryBeforePath: return "has no \"/\" between the host and the query (as in http://host/?url=)";
    case UrlFault::kNotIpv6: return "names the host \"" + part + "\", which is no IPv6 address in brackets";
    case UrlFault::kNotHostName: return "names the host \"" + part + "\", which is no host name";
    case UrlFault::kBadPort: return "names the port \"" + part + "\", but a port is a number from 1 to 65535";
    case UrlFault::kHostNotEnded:
      return "has no \"/\" after the host, so the domain would join the host name (as in http://host/?url=)";
  }
  return {};
}

RequestAddress ParseRequestUrl(std::string_view url, std::string* problem) {
  UrlProblem fault;
  RequestAddress address = ParseAddress(url, &fault);
  if (problem != nullptr) *problem = UrlProblemPhrase(fault);
  return address;
}

Text AddressOrigin(const RequestAddress& address) {
  const bool ownPort = address.port == (address.https ? 443 : 80);
  return ConcatText(address.https ? "https://" : "http://", address.host,
                    ownPort ? Text() : ":" + std::to_string(address.port), "/");
}

Text UrlOrigin(std::string_view url) {
  std::string problem;
  const RequestAddress address = ParseRequestUrl(url, &problem);
  if (!problem.empty()) return {};
  return AddressOrigin(address);
}

UrlProblem UrlPrefixFault(std::string_view prefix) {
  UrlProblem problem;
  ParseAddress(prefix, &problem);
  if (problem.fault != UrlFault::kNone) return problem;
  // The host and its port must be over before the domain comes.
  const Text host = UrlHost(prefix);
  const int hostAt = FindText(prefix, host, HostSearchStart(prefix), true);
  if (FindText(prefix, "/", hostAt, true) == -1) return {UrlFault::kHostNotEnded, {}};
  return {};
}

std::string UrlPrefixProblem(std::string_view prefix) { return UrlProblemPhrase(UrlPrefixFault(prefix)); }

}  // namespace quorvel
