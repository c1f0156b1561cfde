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

}  // namespace

Text UrlHost(std::string_view url, bool mainDomain, bool keepPort, std::optional<int> levels) {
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
  const int hostAt = FindText(url, host, 1, true);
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
  return PercentEncodeBytes(target, [](unsigned char byte) {
    static constexpr std::string_view kUnsafe = "#\"<>\\^`{|} ";
    return byte < 0x20 || byte >= 0x7F || kUnsafe.find(static_cast<char>(byte)) != std::string_view::npos;
  });
}

bool IsValidHost(std::string_view host) {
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
