#pragma once
// The block-status interfaces the user can pick from: read once at start
// from a TOML file, or, without one, the single built-in interface
// "①号接口" at CheckUrlPrefix() (status_query.h).
//
// The file is $QUORVEL_INTERFACES when set, else
// $XDG_CONFIG_HOME/quorvel/interfaces.toml, else
// ~/.config/quorvel/interfaces.toml. Each [[interface]] table holds keys
// from one table in interfaces.cpp (kInterfaceKeys: each key's name, its
// reader and what it is for): name (required, unique), prefix or url,
// method, body, headers, marker, blocked_marker, retry_marker, json_field
// with normal_values, blocked_values and retry_values, encoding, parallel
// (1..64 or "auto"), interval_ms, retries, notify and notify_format.
// ${NAME} in url, body and header values is the environment variable NAME,
// read at start: a secret such as an API key stays out of the file, and is
// never shown (Secrets::Mask). The texts keep their ${NAME} and {domain}; a
// request fills both in one pass (Secrets::Fill), so a secret is never read
// as a placeholder. prefix and url are two spellings of one request: a
// prefix is a url with {domain} at its end, and method, body and headers go
// with either. Unknown keys are refused, so a misspelt key is not silently
// ignored.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/secrets.h"
#include "text/text.h"

namespace quorvel {

// Every key an [[interface]] table may hold, in the order of the keys' table
// (for messages that suggest the nearest one, and for the example's check).
const std::vector<std::string_view>& KnownInterfaceKeys();

inline constexpr const char* kInterfacesFileVariable = "QUORVEL_INTERFACES";
inline constexpr int kMaxParallel = 64;

enum class AnswerEncoding { kUtf8, kGbk };
enum class RequestMethod { kGet, kPost };

// The place of the candidate in a URL template or body.
inline constexpr std::string_view kDomainPlaceholder = "{domain}";

// One value a JSON field may be compared with: a number, a text or a boolean.
// A whole number is kept as one (kInteger), so that it matches a JSON
// integer exactly, as 64 bits: past 2^53 two neighbours are one double.
struct JsonValue {
  enum class Kind { kNumber, kText, kBool, kInteger };
  Kind kind = Kind::kNumber;
  double number = 0;  // kNumber, and kInteger's value as a double
  std::string text;  // UTF-8
  bool flag = false;
  std::int64_t integer = 0;  // kInteger
  bool operator==(const JsonValue&) const = default;
};

struct Interface {
  std::string name;        // UTF-8, as shown in the list
  Text prefix;             // printable ASCII, checked by CheckUrlPrefixProblem; "" when url is used
  Text url;                // template with {domain} once (unless the body holds it) and ${NAME} as written
  RequestMethod method = RequestMethod::kGet;
  std::string body;        // UTF-8 template, ${NAME} as written; sent only with POST
  std::vector<std::pair<std::string, std::string>> headers;  // name, value (${NAME} as written)
  Secrets secrets;         // the values of the ${NAME} above, never shown
  std::vector<Text> markers;         // code page 936; normal when one is found; never empty
  std::vector<Text> blockedMarkers;  // code page 936
  std::vector<Text> retryMarkers;    // code page 936
  std::optional<std::string> jsonField;  // a JSON Pointer; set: judged by value, markers unused
  std::vector<JsonValue> normalValues, blockedValues, retryValues;
  std::optional<AnswerEncoding> encoding;  // unset: as the answer says (AnswerEncodingOf)
  int parallel = 1;
  bool parallelAuto = false;  // "auto": the pace is found while the run goes, parallel unused
  std::chrono::milliseconds interval{0};
  int retries = 0;
  std::string notify;                   // a webhook for the changes quorvel-check finds, secrets put in; "" none
  std::string notifyFormat = "json";    // json, wecom, dingtalk or feishu
};

// text with every secret of the interface written "***" (Secrets::Mask).
std::string HideSecrets(const Interface& interface, std::string_view text);

// The URL asked about a candidate: the prefix followed by the candidate, or
// the template with the candidate in place of {domain} and the secrets put
// in, the candidate byte for byte either way.
Text InterfaceUrl(const Interface& interface, std::string_view domain);

// What to check at start: the prefix as CheckUrlPrefixProblem does, or the
// template without its {domain}, which must not stand in the host or the
// port; "" when usable. Never shows a secret.
std::string InterfaceAddressProblem(const Interface& interface);

// The rules between keys of one interface, checked once the whole table is
// read: a prefix or a url, not both; a body only with POST; {domain} once in
// the address or the body (a prefix already has it at its end); value lists
// with json_field, and no markers beside it. "" when they hold, else the
// message; *key (when supplied) names the key the message is about.
struct KeysGiven {
  bool prefix = false, url = false, body = false, markers = false;
};
std::string CrossKeyProblem(const Interface& interface, const KeysGiven& given, std::string* key = nullptr);

// The single interface used when there is no file: "①号接口", the marker
// "域名正常", CheckUrlPrefix(), one request at a time.
Interface BuiltInInterface();

// Where the interfaces file is looked for (see above); "" when neither
// variable nor a home directory names a place.
std::string InterfacesFilePath();

struct InterfacesLoad {
  std::vector<Interface> interfaces;  // never empty when error is ""
  std::string error;                  // "" or one UTF-8 line naming the file, line and fault
  std::string file;                   // the file read; "" when the built-in one is used
};

// Parses TOML text; file names the source in messages.
InterfacesLoad ParseInterfaces(std::string_view toml, std::string_view file);
// Reads path when it exists; a missing file gives the built-in interface,
// unless QUORVEL_INTERFACES named it. Only "no such file" means no file: a
// file that exists but cannot be read, or a folder on the way that cannot be
// searched or is no folder, is an error.
InterfacesLoad LoadInterfaces(const std::string& path);

// The program's interfaces: set once at start (SetActiveInterfaces), read
// by the check run. Before any set, the built-in interface alone.
const std::vector<Interface>& ActiveInterfaces();
void SetActiveInterfaces(std::vector<Interface> interfaces);

}  // namespace quorvel
