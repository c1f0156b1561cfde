/*
 * Turns a TOML file of [[interface]] tables into the list of services that can be asked, or into
 * one message that starts with the file and mostly the line. The path is chosen first, then the
 * whole file is read and parsed; each key goes through a table of readers that fill one Interface,
 * after which the rules between keys are checked. The first problem ends the load and drops the
 * interfaces read before it. The list in use is kept apart from loading: one process-wide vector
 * that starts with the built-in interface and changes only when a caller installs another.
 */
#include "check/interfaces.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "check/messages.h"
#include "check/status_query.h"
#include "check/suggest.h"
#include "platform/platform.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// Gives the start of a message, such as "interfaces.toml:12". toml++ counts lines from 1, and
// messages about the file as a whole use ":1" to match.
std::string Where(std::string_view file, const toml::source_region& region) {
  return std::string(file) + ":" + std::to_string(region.begin.line);
}

// Built on first use, so it is ready however early it is asked for. It starts with one interface
// and SetActiveInterfaces refuses an empty list, so it always holds at least one.
std::vector<Interface>& Active() {
  static std::vector<Interface> interfaces{BuiltInInterface()};
  return interfaces;
}

// Whether text is well-formed UTF-8 (toml++ already checks, but a marker or
// name passes through the code page conversion, which must not guess).
bool ConvertsExactly(std::string_view utf8) { return GbkToUtf8(Gbk(utf8)) == utf8; }

// The characters of a header name (an HTTP token).
constexpr std::string_view kTokenCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-.^_`|~";

// Counts matches that do not overlap, since each search resumes behind the last match. The part
// must not be empty, or the search would find the same place for ever.
std::size_t Occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Checks each ${NAME} of raw and records NAME's value in secrets; raw itself
// keeps its ${NAME}, filled in when a request is made. "" or a message
// naming the variable (never its value).
std::string TakeSecrets(std::string_view raw, const std::string& key, Secrets* secrets) {
  for (std::size_t at = raw.find("${"); at != std::string_view::npos; at = raw.find("${", at + 2)) {
    const std::size_t close = raw.find('}', at + 2);
    // In "Bearer ${KEY}" the "${" is at 7 and the "}" at 12, so the name is the 3 characters from
    // 9. A "${" that is never closed leaves the name empty and is refused just as "${}" is.
    const std::string_view name =
        close == std::string_view::npos ? std::string_view() : raw.substr(at + 2, close - at - 2);
    // isalpha needs a value in the range of unsigned char, hence the cast. It may accept further
    // letters in some locales, but the second test covers the first character too and allows ASCII
    // only.
    const bool wellFormed = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                                std::string_view::npos;
    if (!wellFormed) {
      return Fill(Tr("\"{1}\": ${ must start the name of an environment variable, as in ${QUORVEL_KEY}"), {key});
    }
    const std::string variable(name);
    const char* value = std::getenv(variable.c_str());
    // A variable that is set but empty counts as not set, so a request cannot go out with a blank
    // where its key belongs.
    if (value == nullptr || *value == '\0') {
      return Fill(Tr("\"{1}\" needs the environment variable {2}, which is not set"), {key, variable});
    }
    secrets->Add(variable, value);
  }
  return {};
}

// Where the host and port of an address template end: the first "/", "?"
// or "#" after its "://" (the end when there is none).
std::size_t AuthorityEnd(std::string_view address) {
  const std::size_t scheme = address.find("://");
  // Starting behind the "://" keeps the two slashes of the scheme from being taken for the end of
  // the host.
  const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = address.find_first_of("/?#", from);
  return end == std::string_view::npos ? address.size() : end;
}

// A JSON Pointer: "" (the whole answer) or "/"-led reference tokens, where
// "~" is followed by 0 or 1.
bool IsJsonPointer(std::string_view pointer) {
  if (!pointer.empty() && pointer.front() != '/') return false;
  for (std::size_t i = 0; i < pointer.size(); ++i) {
    // The test for the end comes first, so a "~" in last place is refused without reading past the
    // text. "/a~1b" passes; "/a~" and "/a~2" do not.
    if (pointer[i] == '~' && (i + 1 == pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1'))) {
      return false;
    }
  }
  return true;
}

// One [[interface]] table while it is read: what its keys have set so far,
// and where url and body stand, for the rules between keys checked after.
struct TableRead {
  Interface item;
  // Records that a key was present, whatever it holds: url = "" counts as given, while the default
  // marker put in by ParseInterfaces does not count as a marker given.
  KeysGiven given;
  bool hasName = false;
  // CrossKeyProblem names "url" or "body" only when that key was given, so the line looked up here
  // has been filled in by then.
  std::string urlLine, bodyLine;
};

// One key = value of a table, handed to the key's reader.
struct KeyRead {
  // The references point into the parsed table and at locals of the loop in ParseInterfaces, so a
  // KeyRead is good for the one call of its reader and must not be kept.
  const toml::node& value;
  const std::string& key;
  const std::string& here;  // the file and line of the value
  std::string_view file;
  TableRead& table;
  std::string where;  // set by a reader whose message is about another line than here
};

// All readers share this convention: "" means success, and anything else is the finished message,
// before which ParseInterfaces puts the file and line.
std::string ReadText(KeyRead& read, std::string* out) {
  if (!read.value.is_string()) return Fill(Tr("\"{1}\" must be a text in quotes"), {read.key});
  *out = std::string(read.value.as_string()->get());
  return {};
}

// Both limits are included. The range is tested on the 64-bit value before it is narrowed, so a
// huge number is reported rather than wrapped into range. A value written as 2.0 is a float to
// TOML and is refused. On a problem *out stays as it was.
std::string ReadNumber(KeyRead& read, int low, int high, int* out) {
  if (!read.value.is_integer()) return Fill(Tr("\"{1}\" must be a whole number"), {read.key});
  const long long n = read.value.as_integer()->get();
  if (n < low || n > high) {
    return Fill(Tr("\"{1}\" must be from {2} to {3} (it is {4})"),
                {read.key, std::to_string(low), std::to_string(high), std::to_string(n)});
  }
  *out = static_cast<int>(n);
  return {};
}

// A marker key: one text or a list of texts, none empty, each with a GBK form.
std::string ReadMarkers(KeyRead& read, std::vector<Text>* out) {
  const std::string& key = read.key;
  std::vector<std::string> given;
  if (read.value.is_string()) {
    given.emplace_back(read.value.as_string()->get());
  } else if (const toml::array* list = read.value.as_array(); list != nullptr && !list->empty()) {
    for (const toml::node& each : *list) {
      if (!each.is_string()) return Fill(Tr("\"{1}\" must be a text or a list of texts"), {key});
      given.emplace_back(each.as_string()->get());
    }
  } else {
    return Fill(Tr("\"{1}\" must be a text or a list of texts"), {key});
  }
  // Markers from the file replace what the field held, so a "marker" key takes the place of the
  // default marker instead of adding to it.
  out->clear();
  for (const std::string& one : given) {
    if (one.empty()) return Fill(Tr("\"{1}\" must not be empty"), {key});
    // Markers are stored in GBK. A character lost in the conversion would change the text being
    // looked for, so the marker is refused here.
    if (!ConvertsExactly(one)) return Fill(Tr("\"{1}\" holds characters that have no GBK form"), {key});
    out->push_back(Gbk(one));
  }
  // Set for each of the three marker keys. The markers field alone could not tell a key that was
  // given from the default, and CrossKeyProblem needs to know when "json_field" is used.
  read.table.given.markers = true;
  return {};
}

// A value list key: one number, text or true/false, or a list of them.
std::string ReadValues(KeyRead& read, std::vector<JsonValue>* out) {
  const std::string wrong = Fill(Tr("\"{1}\" must be a list of numbers, texts or true/false"), {read.key});
  // Turns one TOML value into a JsonValue, or returns false for a kind that has no counterpart
  // here, such as a date, a table or a list inside the list.
  auto one = [&](const toml::node& each, JsonValue* v) {
    if (each.is_integer()) {
      v->kind = JsonValue::Kind::kInteger;
      v->integer = each.as_integer()->get();
      // An integer fills both fields: 200 is kept as integer 200 and as number 200.0, while kind
      // still says that it was written as an integer.
      v->number = static_cast<double>(v->integer);
    } else if (each.is_floating_point()) {
      v->kind = JsonValue::Kind::kNumber;
      v->number = each.as_floating_point()->get();
    } else if (each.is_string()) {
      v->kind = JsonValue::Kind::kText;
      v->text = std::string(each.as_string()->get());
    } else if (each.is_boolean()) {
      v->kind = JsonValue::Kind::kBool;
      v->flag = each.as_boolean()->get();
    } else {
      return false;
    }
    return true;
  };
  out->clear();
  if (const toml::array* list = read.value.as_array(); list != nullptr) {
    for (const toml::node& each : *list) {
      JsonValue v;
      if (!one(each, &v)) return wrong;
      out->push_back(v);
    }
    // Because an empty list is refused, CrossKeyProblem can take an empty vector to mean that the
    // key was not given.
    if (out->empty()) return Fill(Tr("\"{1}\" must not be empty"), {read.key});
    return {};
  }
  // A value on its own is read as a list of one, so normal_values = 0 means the same as
  // normal_values = [0].
  JsonValue v;
  if (!one(read.value, &v)) return wrong;
  out->push_back(v);
  return {};
}

// A text holding ${NAME}: NAME's value from the environment is recorded.
std::string ReadSecretText(KeyRead& read, std::string* out) {
  // The type is checked first, so TakeSecrets sees only a text that was really read. What is
  // stored is the text as written, not the text with its values.
  if (std::string problem = ReadText(read, out); !problem.empty()) return problem;
  return TakeSecrets(*out, read.key, &read.table.item.secrets);
}

std::string ReadName(KeyRead& read) {
  Interface& item = read.table.item;
  std::string problem = ReadText(read, &item.name);
  if (problem.empty() && item.name.empty()) problem = Fill(Tr("\"{1}\" must not be empty"), {read.key});
  if (problem.empty() && !ConvertsExactly(item.name)) problem = Tr("\"name\" holds characters the window cannot show");
  // Set even when the name has a problem, since that problem ends the load before hasName is
  // looked at.
  read.table.hasName = true;
  return problem;
}

// Reads plain text: ${NAME} is not looked up in a prefix, and InterfaceUrl appends the domain
// without filling anything in. The address is checked right here, because no other key can change
// it.
std::string ReadPrefix(KeyRead& read) {
  std::string prefix;
  std::string problem = ReadText(read, &prefix);
  if (problem.empty()) problem = NamedUrlPrefixProblem("\"prefix\"", prefix);
  read.table.item.prefix = prefix;
  read.table.given.prefix = true;
  return problem;
}

// Checks only the type and the variables. Whether the address is usable depends on "method" and
// "body" as well, so that is left to CrossKeyProblem, once the whole table has been read.
std::string ReadUrl(KeyRead& read) {
  read.table.urlLine = read.here;
  read.table.given.url = true;
  return ReadSecretText(read, &read.table.item.url);
}

std::string ReadMethod(KeyRead& read) {
  std::string method;
  if (std::string problem = ReadText(read, &method); !problem.empty()) return problem;
  // Compared in upper case, so "post" is accepted too; the message quotes the method as the user
  // spelt it.
  const Text upper = ToUpper(method);
  if (upper == "GET") {
    read.table.item.method = RequestMethod::kGet;
  } else if (upper == "POST") {
    read.table.item.method = RequestMethod::kPost;
  } else {
    return Fill(Tr("\"method\" must be \"GET\" or \"POST\" (it is \"{1}\")"), {method});
  }
  return {};
}

std::string ReadBody(KeyRead& read) {
  read.table.bodyLine = read.here;
  read.table.given.body = true;
  return ReadSecretText(read, &read.table.item.body);
}

// Each header's own line is named when it is wrong (read.where).
std::string ReadHeaders(KeyRead& read) {
  const toml::table* lines = read.value.as_table();
  if (lines == nullptr) {
    return Tr("\"headers\" must be a table of texts, such as headers = { Authorization = \"Bearer ${KEY}\" }");
  }
  Interface& item = read.table.item;
  for (const auto& [headerName, headerValue] : *lines) {
    const std::string name(headerName.str());
    read.where = Where(read.file, headerValue.source());
    // RequestFor writes each header as the name, a colon and the value, so a colon, a blank or a
    // line break within the name would change what the line says.
    if (name.empty() || name.find_first_not_of(kTokenCharacters) != std::string::npos) {
      return Fill(Tr("\"{1}\" is not a header name (letters, digits and !#$%&'*+-.^_`|~ only)"), {name});
    }
    if (!headerValue.is_string()) return Fill(Tr("the header \"{1}\" must be a text in quotes"), {name});
    std::string raw(headerValue.as_string()->get());
    if (std::string bad = TakeSecrets(raw, "header " + name, &item.secrets); !bad.empty()) return bad;
    // The filled-in value is tested, not just the written one, because a line break may come from
    // the variable. RequestFor joins header lines with CR LF, so such a value would begin a line
    // of its own. Only the raw text is stored below.
    const std::string put = item.secrets.Fill(raw);
    if (put.find_first_of("\r\n") != std::string::npos || put.find('\0') != std::string::npos) {
      return Fill(Tr("the header \"{1}\" must stay on one line (no line break, also not in a variable)"), {name});
    }
    item.headers.emplace_back(name, raw);
  }
  read.where.clear();
  return {};
}

std::string ReadJsonField(KeyRead& read) {
  std::string pointer;
  std::string problem = ReadText(read, &pointer);
  if (problem.empty() && !IsJsonPointer(pointer)) {
    problem = Fill(Tr("\"json_field\" must be a JSON Pointer such as \"/data/code\" (it is \"{1}\")"), {pointer});
  }
  // The field is an optional, so json_field = "", which points at the whole answer, still differs
  // from a key that was left out.
  read.table.item.jsonField = pointer;
  return problem;
}

std::string ReadEncoding(KeyRead& read) {
  std::string encoding;
  if (std::string problem = ReadText(read, &encoding); !problem.empty()) return problem;
  const Text upper = ToUpper(encoding);
  if (upper == "UTF-8" || upper == "UTF8") {
    read.table.item.encoding = AnswerEncoding::kUtf8;
  } else if (upper == "GBK" || upper == "CP936" || upper == "GB2312" || upper == "GB18030") {
    // These names all select the same setting; which of them the file used is not kept.
    read.table.item.encoding = AnswerEncoding::kGbk;
  } else {
    return Fill(Tr("\"encoding\" must be \"UTF-8\" or \"GBK\" (it is \"{1}\")"), {encoding});
  }
  return {};
}

std::string ReadParallel(KeyRead& read) {
  Interface& item = read.table.item;
  // Only the exact spelling "auto" counts, and "Auto" is refused below. With "auto" the number in
  // item.parallel is left at its default.
  item.parallelAuto = read.value.is_string() && read.value.as_string()->get() == "auto";
  if (item.parallelAuto) return {};
  // A text gets the message that mentions "auto"; every other type goes to ReadNumber, which
  // reports a wrong type or range itself.
  return read.value.is_string() ? Tr("\"parallel\" must be a whole number or \"auto\"")
                                : ReadNumber(read, 1, kMaxParallel, &item.parallel);
}

std::string ReadIntervalMs(KeyRead& read) {
  int ms = 0;
  // The upper limit is one hour: 60 x 60 x 1000 milliseconds.
  std::string problem = ReadNumber(read, 0, 3'600'000, &ms);
  read.table.item.interval = std::chrono::milliseconds(ms);
  return problem;
}

std::string ReadNotify(KeyRead& read) {
  Interface& item = read.table.item;
  std::string problem = ReadSecretText(read, &item.notify);
  // The URL is tested as written, with any ${NAME} still in place, so the value of a variable
  // plays no part in this check.
  if (problem.empty() && !CheckUrlPrefixProblem(item.notify).empty()) {
    problem = Fill(Tr("\"notify\" must be an http:// or https:// URL (it is \"{1}\")"), {HideSecrets(item, item.notify)});
  }
  return problem;
}

std::string ReadNotifyFormat(KeyRead& read) {
  std::string& format = read.table.item.notifyFormat;
  std::string problem = ReadText(read, &format);
  // Compared exactly, unlike "method" and "encoding": "JSON" is refused.
  if (problem.empty() && format != "json" && format != "wecom" && format != "dingtalk" && format != "feishu") {
    problem = Fill(Tr("\"notify_format\" must be \"json\", \"wecom\", \"dingtalk\" or \"feishu\" (it is \"{1}\")"),
                   {format});
  }
  return problem;
}

// Every key an [[interface]] table may hold: its name, the function that
// reads its value into the table (returning "" or the message), and what it
// is for. The list of known keys and the suggestion for a misspelt one come
// from here, so a key cannot be read without being known, or the reverse.
struct InterfaceKey {
  std::string_view name;
  // A plain function pointer. The lambdas in the rows capture nothing and so convert to it, which
  // lets one reader serve several fields while the table stays constexpr.
  std::string (*read)(KeyRead&);
  std::string_view help;
};

constexpr InterfaceKey kInterfaceKeys[] = {
    {"name", ReadName, "text, required, unique: the item shown in the list"},
    {"prefix", ReadPrefix, "text: the URL up to and including \"url=\", the domain appended"},
    {"url", ReadUrl, "text: a URL template holding {domain} (prefix or url, not both)"},
    {"method", ReadMethod, "\"GET\" (the default) or \"POST\""},
    {"body", ReadBody, "text: the POST body; may hold {domain}"},
    {"headers", ReadHeaders, "table of texts: extra header lines"},
    {"marker", [](KeyRead& r) { return ReadMarkers(r, &r.table.item.markers); },
     "text or list, \"域名正常\": an answer holding one is normal"},
    {"blocked_marker", [](KeyRead& r) { return ReadMarkers(r, &r.table.item.blockedMarkers); },
     "text or list: an answer holding one is blocked; once set, an answer holding none is unrecognised"},
    {"retry_marker", [](KeyRead& r) { return ReadMarkers(r, &r.table.item.retryMarkers); },
     "text or list: an answer holding one means \"too many requests\""},
    {"json_field", ReadJsonField, "JSON Pointer: judge by this field of a JSON answer instead, by value"},
    {"normal_values", [](KeyRead& r) { return ReadValues(r, &r.table.item.normalValues); },
     "list of numbers, texts or true/false: the field's values that mean normal"},
    {"blocked_values", [](KeyRead& r) { return ReadValues(r, &r.table.item.blockedValues); },
     "list: the field's values that mean blocked"},
    {"retry_values", [](KeyRead& r) { return ReadValues(r, &r.table.item.retryValues); },
     "list: the field's values that mean \"too many requests\""},
    {"encoding", ReadEncoding,
     "\"UTF-8\" or \"GBK\": the answer's encoding; without it, the answer's own charset, else UTF-8"},
    {"parallel", ReadParallel, "1..64 or \"auto\", 1: requests in flight; \"auto\" finds the service's own pace"},
    {"interval_ms", ReadIntervalMs, "0..3600000, 0: least time between two starts"},
    {"retries", [](KeyRead& r) { return ReadNumber(r, 0, 10, &r.table.item.retries); },
     "0..10, 0: tries again after a connection failure, a 429, a 503 or a retry marker or value"},
    {"notify", ReadNotify, "text: a webhook for the changes quorvel-check finds"},
    {"notify_format", ReadNotifyFormat, "\"json\" (the default), \"wecom\", \"dingtalk\" or \"feishu\""},
};

// Letter case counts, as it does in TOML, so "Name" is not found and is reported as an unknown
// key.
const InterfaceKey* FindInterfaceKey(std::string_view name) {
  for (const InterfaceKey& row : kInterfaceKeys) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace

// Built once, in row order. The views point at string literals, so they stay valid as long as the
// program runs.
const std::vector<std::string_view>& KnownInterfaceKeys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> names;
    for (const InterfaceKey& row : kInterfaceKeys) names.push_back(row.name);
    return names;
  }();
  return keys;
}

// Sets only the name, the address and the marker; all else keeps the defaults of Interface. The
// name stays UTF-8, while the marker is converted to GBK just as ReadMarkers does it.
Interface BuiltInInterface() {
  Interface builtIn;
  builtIn.name = "①号接口";
  builtIn.prefix = CheckUrlPrefix();
  builtIn.markers = {Gbk("域名正常")};
  return builtIn;
}

std::string HideSecrets(const Interface& interface, std::string_view text) {
  return interface.secrets.Mask(text).Str();
}

// An empty url selects the prefix form, with the domain at the end. Otherwise Fill puts the domain
// and the secrets' values into the template. Callers pass "" as the domain to get the address by
// itself, for checks and for finding the host.
Text InterfaceUrl(const Interface& interface, std::string_view domain) {
  if (interface.url.empty()) return ConcatText(interface.prefix, domain);
  return interface.secrets.Fill(interface.url, domain);
}

std::string InterfaceAddressProblem(const Interface& interface) {
  if (interface.url.empty()) return CheckUrlPrefixProblem(interface.prefix);
  // Looked for in the template, because the filled-in URL no longer shows where the domain stood.
  // A {domain} that starts before the end of the host and port is refused.
  if (const std::size_t at = interface.url.find(kDomainPlaceholder); at != Text::npos && at < AuthorityEnd(interface.url)) {
    // Every request would go to another host, or to no port at all.
    return Tr("\"url\" must not hold {domain} in the host or the port: the domain goes in the path, the query or "
              "the body");
  }
  // The secrets are filled in before the test, so a fault that a variable's value brings into the
  // address is found too. HideSecrets masks the values again in the message.
  const Text url = InterfaceUrl(interface, "");
  if (CheckUrlPrefixProblem(url).empty()) return {};
  return Fill(Tr("\"url\" must be an http:// or https:// URL of printable ASCII characters without blanks, such as "
                 "\"https://api.example.org/check?domain={domain}\" (it is \"{1}\")"),
              {HideSecrets(interface, url)});
}

// Returns the first broken rule, or "" when the keys agree. The rules run from the address to the
// body to the judging of answers, and later ones rely on earlier ones: below the second test
// exactly one of prefix and url is given.
std::string CrossKeyProblem(const Interface& item, const KeysGiven& given, std::string* key) {
  std::string scratch;
  // With a null key the name goes into a scratch string, so the tests can set it without asking.
  // An empty name means that the problem belongs to the table as a whole.
  std::string& about = key != nullptr ? *key : scratch;
  about.clear();
  if (given.prefix && given.url) {
    about = "url";
    return Tr("an [[interface]] has \"prefix\" or \"url\", not both");
  }
  if (!given.prefix && !given.url) return Tr("this [[interface]] has no \"prefix\" (or \"url\")");
  if (given.body && item.method != RequestMethod::kPost) {
    about = "body";
    return Tr("\"body\" is sent only with method = \"POST\"");
  }
  const std::size_t inBody = item.method == RequestMethod::kPost ? Occurrences(item.body, kDomainPlaceholder) : 0;
  if (given.prefix && inBody > 0) {
    // A prefix has its domain at its end already.
    about = "body";
    return Tr("with \"prefix\" the domain goes at the end of the address, so \"body\" must not hold {domain} "
              "(use \"url\" to put it in the body)");
  }
  if (given.url) {
    const std::size_t inUrl = Occurrences(item.url, kDomainPlaceholder);
    // For POST the url and the body are counted together: one {domain} in each makes 2 and is
    // refused, as is none at all. For GET only the url counts.
    if (item.method == RequestMethod::kPost ? inUrl + inBody != 1 : inUrl != 1) {
      // The body is blamed only when the url holds no {domain}: 0 in the url and 2 in the body
      // point at the body, 1 and 1 at the url.
      about = inUrl == 0 && inBody > 0 ? "body" : "url";
      return item.method == RequestMethod::kPost ? Tr("{domain} must stand exactly once in \"url\" or \"body\"")
                                                 : Tr("\"url\" must hold {domain} exactly once, where the domain goes");
    }
    // Comes after the count, so the address is examined only once {domain} is known to stand in
    // its place. A prefix does not get here; ReadPrefix has tested it.
    if (std::string bad = InterfaceAddressProblem(item); !bad.empty()) {
      about = "url";
      return bad;
    }
  }
  const bool valueRules = !item.normalValues.empty() || !item.blockedValues.empty() || !item.retryValues.empty();
  if (valueRules && !item.jsonField) return Tr("normal_values, blocked_values and retry_values need \"json_field\"");
  if (item.jsonField && item.normalValues.empty()) {
    return Tr("\"json_field\" needs \"normal_values\": the values that mean normal");
  }
  if (item.jsonField && given.markers) {
    // They would be silently unused: the answer is judged by the field.
    return Tr("\"json_field\" judges by the field's value, so \"marker\", \"blocked_marker\" and "
              "\"retry_marker\" would not be used; leave them out");
  }
  return {};
}

std::string InterfacesFilePath() {
  // A variable set to nothing counts as not set, and the file in the user's configuration folder
  // is used.
  if (const char* named = std::getenv(kInterfacesFileVariable); named != nullptr && *named != '\0') return named;
  return platform::UserConfigFile("quorvel/interfaces.toml");
}

InterfacesLoad ParseInterfaces(std::string_view toml, std::string_view file) {
  InterfacesLoad load;
  load.file = std::string(file);
  // Drops the interfaces read so far, so a result carries either the whole list or an error, never
  // part of a file.
  auto fail = [&](const std::string& where, const std::string& what) {
    load.interfaces.clear();
    load.error = where + ": " + what;
    return load;
  };

  toml::table root;
  try {
    // toml++ reports bad syntax by throwing. Catching it here turns it into an ordinary load error
    // like the others.
    root = toml::parse(toml, file);
  } catch (const toml::parse_error& error) {
    // Our own sentence after the file and line, so it reads in the user's
    // language; the parser's English detail follows in brackets.
    return fail(Where(file, error.source()),
                Fill(Tr("this is not how TOML is written ({1})"), {std::string(error.description())}));
  }

  // Runs before the search for "interface", so a misspelt [[interfaces]] is reported by name and
  // line instead of as a file without tables.
  for (const auto& [key, node] : root) {
    if (key.str() != "interface") {
      return fail(Where(file, node.source()),
                  Fill(Tr("unknown key \"{1}\" (only [[interface]] tables belong here)"), {key.str()}));
    }
  }
  const toml::node* list = root.get("interface");
  if (list == nullptr) return fail(std::string(file) + ":1", Tr("no [[interface]] table"));
  const toml::array* tables = list->as_array();
  if (tables == nullptr || !tables->is_array_of_tables()) {
    return fail(Where(file, list->source()), Tr("\"interface\" must be written as [[interface]] tables"));
  }

  std::set<std::string> names;
  for (const toml::node& element : *tables) {
    // The test with is_array_of_tables has shown that each element is a table, so the pointer
    // cannot be null.
    const toml::table& table = *element.as_table();
    const std::string at = Where(file, table.source());
    TableRead read;
    Interface& item = read.item;
    // Put in before the keys are read, so that a "marker" key can replace it, and without setting
    // given.markers.
    item.markers = {Gbk("域名正常")};
    // toml++ keeps a table's keys sorted by name, not in file order, so "body" is read before
    // "method". A reader must not count on another key having been read; rules between keys belong
    // in CrossKeyProblem.
    for (const auto& [keyName, value] : table) {
      const std::string key(keyName.str());
      const std::string here = Where(file, value.source());
      const InterfaceKey* row = FindInterfaceKey(key);
      if (row == nullptr) {
        // A key one or two edits from a known one is most likely that one misspelt.
        const std::optional<std::string> meant = NearestKnown(key, KnownInterfaceKeys());
        return fail(here, meant ? Fill(Tr("unknown key \"{1}\"; did you mean \"{2}\"?"), {key, *meant})
                                : Fill(Tr("unknown key \"{1}\""), {key}));
      }
      KeyRead reading{value, key, here, file, read, {}};
      if (std::string problem = row->read(reading); !problem.empty()) {
        return fail(reading.where.empty() ? here : reading.where, problem);
      }
    }
    if (!read.hasName) return fail(at, Tr("this [[interface]] has no \"name\""));
    std::string aboutKey;
    if (std::string problem = CrossKeyProblem(item, read.given, &aboutKey); !problem.empty()) {
      // A problem tied to neither key is placed on the line of the table itself.
      return fail(aboutKey == "url" ? read.urlLine : aboutKey == "body" ? read.bodyLine : at, problem);
    }
    // Names are compared exactly. The message points at the second use, and its "name" key is
    // known to exist because hasName was tested above.
    if (!names.insert(item.name).second) {
      return fail(Where(file, table.get("name")->source()), Fill(Tr("the name \"{1}\" is used twice"), {item.name}));
    }
    // Moves the interface out of read, so this has to stay the last use of item in the loop.
    load.interfaces.push_back(std::move(item));
  }
  if (load.interfaces.empty()) return fail(std::string(file) + ":1", Tr("no [[interface]] table"));
  return load;
}

InterfacesLoad LoadInterfaces(const std::string& path) {
  std::error_code missing;
  struct stat info {};
  const bool found = !path.empty() && ::stat(path.c_str(), &info) == 0;
  // errno is looked at only when stat ran and failed, and before any other call could change it.
  // ENOENT alone counts as a file that is not there.
  if (!path.empty() && !found && errno != ENOENT) {
    // A folder on the way that cannot be searched, or a file where a folder
    // should be: there may well be a file, and the user must hear of it
    // rather than be sent to the placeholder service.
    InterfacesLoad load;
    load.file = path;
    load.error = path + ": " + Fill(Tr("cannot be read ({1})"), {std::strerror(errno)});
    return load;
  }
  if (!found) {
    // A file the user named on purpose must be there: falling back to the
    // built-in service would hide a typo in the name.
    const char* named = std::getenv(kInterfacesFileVariable);
    // The variable is compared with the path again, since the path may come from elsewhere. Only a
    // missing file that the variable names is an error; otherwise the built-in interface is used.
    if (!path.empty() && named != nullptr && path == named) {
      InterfacesLoad load;
      load.file = path;
      load.error = path + ": " + Fill(Tr("no such file (named by {1})"), {kInterfacesFileVariable});
      return load;
    }
    InterfacesLoad load;
    // load.file stays empty here, as no file was read.
    load.interfaces.push_back(BuiltInInterface());
    return load;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // A folder may open like a file, so it is tested for separately, with an error code so that the
  // test does not throw. An empty file is not an error here: ParseInterfaces gets "" and reports
  // that there is no table.
  if (!in || std::filesystem::is_directory(path, missing) || in.bad()) {
    InterfacesLoad load;
    load.file = path;
    load.error = path + ": " + Tr("cannot be read");
    return load;
  }
  return ParseInterfaces(text.str(), path);
}

// The reference follows the one shared list. References to its elements last only until
// SetActiveInterfaces replaces the contents.
const std::vector<Interface>& ActiveInterfaces() { return Active(); }

void SetActiveInterfaces(std::vector<Interface> interfaces) {
  // An empty list is ignored and the one in use stays, so passing on the interfaces of a failed
  // load changes nothing.
  if (!interfaces.empty()) Active() = std::move(interfaces);
}

}  // namespace quorvel
