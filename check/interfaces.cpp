#include "check/interfaces.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "check/status_query.h"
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

}  // namespace

Interface BuiltInInterface() {
  Interface builtIn;
  builtIn.name = "①号接口";
  builtIn.prefix = CheckUrlPrefix();
  builtIn.marker = Gbk("域名正常");
  return builtIn;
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
    return fail(Where(file, error.source()), std::string(error.description()));
  }

  for (const auto& [key, node] : root) {
    if (key.str() != "interface") {
      return fail(Where(file, node.source()), "unknown key \"" + std::string(key.str()) + "\" (only [[interface]] tables belong here)");
    }
  }
  const toml::node* list = root.get("interface");
  if (list == nullptr) return fail(std::string(file) + ":1", "no [[interface]] table");
  const toml::array* tables = list->as_array();
  if (tables == nullptr || !tables->is_array_of_tables()) {
    return fail(Where(file, list->source()), "\"interface\" must be written as [[interface]] tables");
  }

  std::set<std::string> names;
  for (const toml::node& element : *tables) {
    const toml::table& table = *element.as_table();
    const std::string at = Where(file, table.source());
    Interface item;
    item.marker = Gbk("域名正常");
    bool hasName = false, hasPrefix = false;
    for (const auto& [keyName, value] : table) {
      const std::string key(keyName.str());
      const std::string here = Where(file, value.source());
      auto text = [&](std::string* out) -> std::string {
        if (!value.is_string()) return "\"" + key + "\" must be a text in quotes";
        *out = std::string(value.as_string()->get());
        return {};
      };
      auto number = [&](int low, int high, int* out) -> std::string {
        if (!value.is_integer()) return "\"" + key + "\" must be a whole number";
        const long long n = value.as_integer()->get();
        if (n < low || n > high) {
          return "\"" + key + "\" must be from " + std::to_string(low) + " to " + std::to_string(high) +
                 " (it is " + std::to_string(n) + ")";
        }
        *out = static_cast<int>(n);
        return {};
      };
      std::string problem;
      if (key == "name") {
        problem = text(&item.name);
        if (problem.empty() && item.name.empty()) problem = "\"name\" must not be empty";
        if (problem.empty() && !ConvertsExactly(item.name)) problem = "\"name\" holds characters the window cannot show";
        hasName = true;
      } else if (key == "prefix") {
        std::string prefix;
        problem = text(&prefix);
        if (problem.empty()) {
          if (const std::string bad = CheckUrlPrefixProblem(prefix); !bad.empty()) {
            problem = "\"prefix\" must be an http:// or https:// URL of printable ASCII characters without blanks, "
                      "ending in the query parameter such as \"url=\"";
          }
        }
        item.prefix = prefix;
        hasPrefix = true;
      } else if (key == "marker") {
        std::string marker;
        problem = text(&marker);
        if (problem.empty() && marker.empty()) problem = "\"marker\" must not be empty";
        if (problem.empty() && !ConvertsExactly(marker)) problem = "\"marker\" holds characters that have no GBK form";
        item.marker = Gbk(marker);
      } else if (key == "encoding") {
        std::string encoding;
        problem = text(&encoding);
        const Text upper = ToUpper(encoding);
        if (problem.empty()) {
          if (upper == "UTF-8" || upper == "UTF8") {
            item.encoding = AnswerEncoding::kUtf8;
          } else if (upper == "GBK" || upper == "CP936" || upper == "GB2312") {
            item.encoding = AnswerEncoding::kGbk;
          } else {
            problem = "\"encoding\" must be \"UTF-8\" or \"GBK\" (it is \"" + encoding + "\")";
          }
        }
      } else if (key == "parallel") {
        problem = number(1, kMaxParallel, &item.parallel);
      } else if (key == "interval_ms") {
        int ms = 0;
        problem = number(0, 3'600'000, &ms);
        item.interval = std::chrono::milliseconds(ms);
      } else if (key == "retries") {
        problem = number(0, 10, &item.retries);
      } else {
        problem = "unknown key \"" + key + "\"";
      }
      if (!problem.empty()) return fail(here, problem);
    }
    if (!hasName) return fail(at, "this [[interface]] has no \"name\"");
    if (!hasPrefix) return fail(at, "this [[interface]] has no \"prefix\"");
    if (!names.insert(item.name).second) {
      return fail(Where(file, table.get("name")->source()), "the name \"" + item.name + "\" is used twice");
    }
    load.interfaces.push_back(std::move(item));
  }
  if (load.interfaces.empty()) return fail(std::string(file) + ":1", "no [[interface]] table");
  return load;
}

InterfacesLoad LoadInterfaces(const std::string& path) {
  std::error_code missing;
  if (path.empty() || !std::filesystem::exists(path, missing)) {
    // A file the user named on purpose must be there: falling back to the
    // built-in service would hide a typo in the name.
    const char* named = std::getenv(kInterfacesFileVariable);
    if (!path.empty() && named != nullptr && path == named) {
      InterfacesLoad load;
      load.file = path;
      load.error = path + ": no such file (named by " + kInterfacesFileVariable + ")";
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
    load.error = path + ": cannot be read";
    return load;
  }
  return ParseInterfaces(text.str(), path);
}

const std::vector<Interface>& ActiveInterfaces() { return Active(); }

void SetActiveInterfaces(std::vector<Interface> interfaces) {
  if (!interfaces.empty()) Active() = std::move(interfaces);
}

}  // namespace quorvel
