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

std::string Where(std::string_view file, const toml::source_region& region) {
  return std::string(file) + ":" + std::to_string(region.begin.line);
}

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
    const std::string_view name =
        close == std::string_view::npos ? std::string_view() : raw.substr(at + 2, close - at - 2);
    const bool wellFormed = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                            name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                                std::string_view::npos;
    if (!wellFormed) {
      return Fill(Tr("\"{1}\": ${ must start the name of an environment variable, as in ${QUORVEL_KEY}"), {key});
    }
    const std::string variable(name);
    const char* value = std::getenv(variable.c_str());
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
  const std::size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = address.find_first_of("/?#", from);
  return end == std::string_view::npos ? address.size() : end;
}

// A JSON Pointer: "" (the whole answer) or "/"-led reference tokens, where
// "~" is followed by 0 or 1.
bool IsJsonPointer(std::string_view pointer) {
  if (!pointer.empty() && pointer.front() != '/') return false;
  for (std::size_t i = 0; i < pointer.size(); ++i) {
    if (pointer[i] == '~' && (i + 1 == pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

const std::vector<std::string_view>& KnownInterfaceKeys() {
  static const std::vector<std::string_view> keys = {
      "name",           "prefix",     "url",           "method",         "body",
      "headers",        "marker",     "blocked_marker", "retry_marker",  "json_field",
      "normal_values",  "blocked_values", "retry_values", "encoding",    "parallel",
      "interval_ms",    "retries",    "notify",        "notify_format"};
  return keys;
}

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

Text InterfaceUrl(const Interface& interface, std::string_view domain) {
  if (interface.url.empty()) return ConcatText(interface.prefix, domain);
  return interface.secrets.Fill(interface.url, domain);
}

std::string InterfaceAddressProblem(const Interface& interface) {
  if (interface.url.empty()) return CheckUrlPrefixProblem(interface.prefix);
  if (const std::size_t at = interface.url.find(kDomainPlaceholder); at != Text::npos && at < AuthorityEnd(interface.url)) {
    // Every request would go to another host, or to no port at all.
    return Tr("\"url\" must not hold {domain} in the host or the port: the domain goes in the path, the query or "
              "the body");
  }
  const Text url = InterfaceUrl(interface, "");
  if (CheckUrlPrefixProblem(url).empty()) return {};
  return Fill(Tr("\"url\" must be an http:// or https:// URL of printable ASCII characters without blanks, such as "
                 "\"https://api.example.org/check?domain={domain}\" (it is \"{1}\")"),
              {HideSecrets(interface, url)});
}

std::string CrossKeyProblem(const Interface& item, const KeysGiven& given, std::string* key) {
  std::string scratch;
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
    if (item.method == RequestMethod::kPost ? inUrl + inBody != 1 : inUrl != 1) {
      about = inUrl == 0 && inBody > 0 ? "body" : "url";
      return item.method == RequestMethod::kPost ? Tr("{domain} must stand exactly once in \"url\" or \"body\"")
                                                 : Tr("\"url\" must hold {domain} exactly once, where the domain goes");
    }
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
  if (const char* named = std::getenv(kInterfacesFileVariable); named != nullptr && *named != '\0') return named;
  return platform::UserConfigFile("quorvel/interfaces.toml");
}

InterfacesLoad ParseInterfaces(std::string_view toml, std::string_view file) {
  InterfacesLoad load;
  load.file = std::string(file);
  auto fail = [&](const std::string& where, const std::string& what) {
    load.interfaces.clear();
    load.error = where + ": " + what;
    return load;
  };

  toml::table root;
  try {
    root = toml::parse(toml, file);
  } catch (const toml::parse_error& error) {
    // Our own sentence after the file and line, so it reads in the user's
    // language; the parser's English detail follows in brackets.
    return fail(Where(file, error.source()),
                Fill(Tr("this is not how TOML is written ({1})"), {std::string(error.description())}));
  }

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
    const toml::table& table = *element.as_table();
    const std::string at = Where(file, table.source());
    Interface item;
    item.markers = {Gbk("域名正常")};
    bool hasName = false;
    KeysGiven given;
    std::string lineOf[3];  // where url, body and method stand, for the checks after the loop
    for (const auto& [keyName, value] : table) {
      const std::string key(keyName.str());
      const std::string here = Where(file, value.source());
      auto text = [&](std::string* out) -> std::string {
        if (!value.is_string()) return Fill(Tr("\"{1}\" must be a text in quotes"), {key});
        *out = std::string(value.as_string()->get());
        return {};
      };
      auto number = [&](int low, int high, int* out) -> std::string {
        if (!value.is_integer()) return Fill(Tr("\"{1}\" must be a whole number"), {key});
        const long long n = value.as_integer()->get();
        if (n < low || n > high) {
          return Fill(Tr("\"{1}\" must be from {2} to {3} (it is {4})"),
                      {key, std::to_string(low), std::to_string(high), std::to_string(n)});
        }
        *out = static_cast<int>(n);
        return {};
      };
      // A marker key: one text or a list of texts, none empty, each with a GBK form.
      auto markers = [&](std::vector<Text>* out) -> std::string {
        std::vector<std::string> given;
        if (value.is_string()) {
          given.emplace_back(value.as_string()->get());
        } else if (const toml::array* list = value.as_array(); list != nullptr && !list->empty()) {
          for (const toml::node& each : *list) {
            if (!each.is_string()) return Fill(Tr("\"{1}\" must be a text or a list of texts"), {key});
            given.emplace_back(each.as_string()->get());
          }
        } else {
          return Fill(Tr("\"{1}\" must be a text or a list of texts"), {key});
        }
        out->clear();
        for (const std::string& one : given) {
          if (one.empty()) return Fill(Tr("\"{1}\" must not be empty"), {key});
          if (!ConvertsExactly(one)) return Fill(Tr("\"{1}\" holds characters that have no GBK form"), {key});
          out->push_back(Gbk(one));
        }
        return {};
      };
      auto values = [&](std::vector<JsonValue>* out) -> std::string {
        const std::string wrong = Fill(Tr("\"{1}\" must be a list of numbers, texts or true/false"), {key});
        auto one = [&](const toml::node& each, JsonValue* v) {
          if (each.is_integer()) {
            v->kind = JsonValue::Kind::kInteger;
            v->integer = each.as_integer()->get();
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
        if (const toml::array* list = value.as_array(); list != nullptr) {
          for (const toml::node& each : *list) {
            JsonValue v;
            if (!one(each, &v)) return wrong;
            out->push_back(v);
          }
          if (out->empty()) return Fill(Tr("\"{1}\" must not be empty"), {key});
          return {};
        }
        JsonValue v;
        if (!one(value, &v)) return wrong;
        out->push_back(v);
        return {};
      };
      // A text holding ${NAME}: NAME's value from the environment is recorded.
      auto secretText = [&](std::string* out) -> std::string {
        if (std::string problem = text(out); !problem.empty()) return problem;
        return TakeSecrets(*out, key, &item.secrets);
      };
      std::string problem;
      if (key == "name") {
        problem = text(&item.name);
        if (problem.empty() && item.name.empty()) problem = Fill(Tr("\"{1}\" must not be empty"), {key});
        if (problem.empty() && !ConvertsExactly(item.name)) problem = Tr("\"name\" holds characters the window cannot show");
        hasName = true;
      } else if (key == "prefix") {
        std::string prefix;
        problem = text(&prefix);
        if (problem.empty()) problem = NamedUrlPrefixProblem("\"prefix\"", prefix);
        item.prefix = prefix;
        given.prefix = true;
      } else if (key == "url") {
        problem = secretText(&item.url);
        lineOf[0] = here;
        given.url = true;
      } else if (key == "method") {
        std::string method;
        problem = text(&method);
        const Text upper = ToUpper(method);
        if (problem.empty()) {
          if (upper == "GET") {
            item.method = RequestMethod::kGet;
          } else if (upper == "POST") {
            item.method = RequestMethod::kPost;
          } else {
            problem = Fill(Tr("\"method\" must be \"GET\" or \"POST\" (it is \"{1}\")"), {method});
          }
        }
        lineOf[2] = here;
      } else if (key == "body") {
        problem = secretText(&item.body);
        lineOf[1] = here;
        given.body = true;
      } else if (key == "headers") {
        const toml::table* lines = value.as_table();
        if (lines == nullptr) {
          problem = Tr("\"headers\" must be a table of texts, such as headers = { Authorization = \"Bearer ${KEY}\" }");
        } else {
          for (const auto& [headerName, headerValue] : *lines) {
            const std::string name(headerName.str());
            const std::string where = Where(file, headerValue.source());
            if (name.empty() || name.find_first_not_of(kTokenCharacters) != std::string::npos) {
              return fail(where, Fill(Tr("\"{1}\" is not a header name (letters, digits and !#$%&'*+-.^_`|~ only)"), {name}));
            }
            if (!headerValue.is_string()) return fail(where, Fill(Tr("the header \"{1}\" must be a text in quotes"), {name}));
            std::string raw(headerValue.as_string()->get());
            if (std::string bad = TakeSecrets(raw, "header " + name, &item.secrets); !bad.empty()) {
              return fail(where, bad);
            }
            const std::string put = item.secrets.Fill(raw);
            if (put.find_first_of("\r\n") != std::string::npos || put.find('\0') != std::string::npos) {
              return fail(where, Fill(Tr("the header \"{1}\" must stay on one line (no line break, also not in a variable)"), {name}));
            }
            item.headers.emplace_back(name, raw);
          }
        }
      } else if (key == "notify") {
        problem = secretText(&item.notify);
        if (problem.empty() && !CheckUrlPrefixProblem(item.notify).empty()) {
          problem = Fill(Tr("\"notify\" must be an http:// or https:// URL (it is \"{1}\")"),
                         {HideSecrets(item, item.notify)});
        }
      } else if (key == "notify_format") {
        problem = text(&item.notifyFormat);
        if (problem.empty() && item.notifyFormat != "json" && item.notifyFormat != "wecom" &&
            item.notifyFormat != "dingtalk" && item.notifyFormat != "feishu") {
          problem = Fill(Tr("\"notify_format\" must be \"json\", \"wecom\", \"dingtalk\" or \"feishu\" (it is \"{1}\")"),
                         {item.notifyFormat});
        }
      } else if (key == "marker") {
        problem = markers(&item.markers);
        given.markers = true;
      } else if (key == "blocked_marker") {
        problem = markers(&item.blockedMarkers);
        given.markers = true;
      } else if (key == "retry_marker") {
        problem = markers(&item.retryMarkers);
        given.markers = true;
      } else if (key == "json_field") {
        std::string pointer;
        problem = text(&pointer);
        if (problem.empty() && !IsJsonPointer(pointer)) {
          problem = Fill(Tr("\"json_field\" must be a JSON Pointer such as \"/data/code\" (it is \"{1}\")"), {pointer});
        }
        item.jsonField = pointer;
      } else if (key == "normal_values") {
        problem = values(&item.normalValues);
      } else if (key == "blocked_values") {
        problem = values(&item.blockedValues);
      } else if (key == "retry_values") {
        problem = values(&item.retryValues);
      } else if (key == "encoding") {
        std::string encoding;
        problem = text(&encoding);
        const Text upper = ToUpper(encoding);
        if (problem.empty()) {
          if (upper == "UTF-8" || upper == "UTF8") {
            item.encoding = AnswerEncoding::kUtf8;
          } else if (upper == "GBK" || upper == "CP936" || upper == "GB2312" || upper == "GB18030") {
            item.encoding = AnswerEncoding::kGbk;
          } else {
            problem = Fill(Tr("\"encoding\" must be \"UTF-8\" or \"GBK\" (it is \"{1}\")"), {encoding});
          }
        }
      } else if (key == "parallel") {
        item.parallelAuto = value.is_string() && value.as_string()->get() == "auto";
        if (!item.parallelAuto) {
          problem = value.is_string() ? Tr("\"parallel\" must be a whole number or \"auto\"")
                                      : number(1, kMaxParallel, &item.parallel);
        }
      } else if (key == "interval_ms") {
        int ms = 0;
        problem = number(0, 3'600'000, &ms);
        item.interval = std::chrono::milliseconds(ms);
      } else if (key == "retries") {
        problem = number(0, 10, &item.retries);
      } else {
        // A key one or two edits from a known one is most likely that one misspelt.
        const std::optional<std::string> meant = NearestKnown(key, KnownInterfaceKeys());
        problem = meant ? Fill(Tr("unknown key \"{1}\"; did you mean \"{2}\"?"), {key, *meant})
                        : Fill(Tr("unknown key \"{1}\""), {key});
      }
      if (!problem.empty()) return fail(here, problem);
    }
    if (!hasName) return fail(at, Tr("this [[interface]] has no \"name\""));
    std::string aboutKey;
    if (std::string problem = CrossKeyProblem(item, given, &aboutKey); !problem.empty()) {
      return fail(aboutKey == "url" ? lineOf[0] : aboutKey == "body" ? lineOf[1] : at, problem);
    }
    if (!names.insert(item.name).second) {
      return fail(Where(file, table.get("name")->source()), Fill(Tr("the name \"{1}\" is used twice"), {item.name}));
    }
    load.interfaces.push_back(std::move(item));
  }
  if (load.interfaces.empty()) return fail(std::string(file) + ":1", Tr("no [[interface]] table"));
  return load;
}

InterfacesLoad LoadInterfaces(const std::string& path) {
  std::error_code missing;
  struct stat info {};
  const bool found = !path.empty() && ::stat(path.c_str(), &info) == 0;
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
    if (!path.empty() && named != nullptr && path == named) {
      InterfacesLoad load;
      load.file = path;
      load.error = path + ": " + Fill(Tr("no such file (named by {1})"), {kInterfacesFileVariable});
      return load;
    }
    InterfacesLoad load;
    load.interfaces.push_back(BuiltInInterface());
    return load;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || std::filesystem::is_directory(path, missing) || in.bad()) {
    InterfacesLoad load;
    load.file = path;
    load.error = path + ": " + Tr("cannot be read");
    return load;
  }
  return ParseInterfaces(text.str(), path);
}

const std::vector<Interface>& ActiveInterfaces() { return Active(); }

void SetActiveInterfaces(std::vector<Interface> interfaces) {
  if (!interfaces.empty()) Active() = std::move(interfaces);
}

}  // namespace quorvel
