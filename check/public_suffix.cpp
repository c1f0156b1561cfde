#include "check/public_suffix.h"

#include <libpsl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quorvel {
namespace {

#ifndef QUORVEL_PUBLIC_SUFFIX_FILE
#define QUORVEL_PUBLIC_SUFFIX_FILE ""
#endif

std::string& ListFile() {
  static std::string file = QUORVEL_PUBLIC_SUFFIX_FILE;
  return file;
}

struct ListDeleter {
  void operator()(psl_ctx_t* list) const { psl_free(list); }
};

// The system's list as text, loaded, when the system keeps one beside its
// compact form and it is at least as new as the built-in list (then it is
// the list psl_latest would pick, or the same one): the library holds a
// text-loaded list as a sorted table, where a lookup costs about a third of
// one through the compact automaton, and a million-name run asks once per
// name. Null otherwise.
psl_ctx_t* SystemListAsText(std::string* textPath) {
  const char* dist = psl_dist_filename();
  if (dist == nullptr) return nullptr;
  std::string& path = *textPath;
  path = dist;
  constexpr std::string_view kCompact = ".dafsa";
  if (!path.ends_with(kCompact)) return nullptr;
  path.replace(path.size() - kCompact.size(), kCompact.size(), ".dat");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtime < psl_builtin_file_time()) return nullptr;
  return psl_load_file(path.c_str());
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Which names a list read from its text could hold: every rule as written,
// anything directly under the parent of a wildcard rule, and any "xn--"
// label directly under the parent of a rule beyond ASCII (the library holds
// those in punycode too), and any name under an "xn--" label when such a
// rule lies deeper. A name none of these admit is no public suffix,
// so the library need not be asked; one they admit is asked. Exceptions
// count as rules, which only admits more.
class PossibleNames {
 public:
  // False when the text holds a rule this cannot account for.
  bool Read(const std::string& path) {
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
      std::size_t at = line.find_first_not_of(" \t\r");
      if (at == std::string::npos || line.compare(at, 2, "//") == 0) continue;
      std::string rule = line.substr(at, line.find_first_of(" \t\r", at) - at);
      if (rule.starts_with("!")) rule.erase(0, 1);
      bool wildcard = false;
      if (rule.starts_with("*.")) {
        rule.erase(0, 2);
        wildcard = true;
      }
      if (rule.empty() || rule.find('*') != std::string::npos) return false;
      for (char& c : rule) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      const std::size_t dot = rule.find('.');
      const std::string parent = dot == std::string::npos ? std::string() : rule.substr(dot + 1);
      if (wildcard) {
        // Its punycode form, when it has one, holds an "xn--" label.
        if (Ascii(rule)) {
          wildcardParents_.insert(rule);
          rules_.insert(rule);
        } else {
          punycodeAnywhere_ = true;
        }
      } else if (Ascii(rule)) {
        rules_.insert(rule);
      } else if (dot == std::string::npos) {
        continue;  // a top-level label: names of one label are always asked about
      } else if (Ascii(parent)) {
        punycodeParents_.insert(parent);
      } else {
        punycodeAnywhere_ = true;
      }
    }
    return true;
  }

  // lower: a name in lower case.
  bool Admits(std::string_view lower) const {
    if (rules_.contains(lower)) return true;
    const std::size_t dot = lower.find('.');
    if (dot == std::string_view::npos) return true;
    const std::string_view parent = lower.substr(dot + 1);
    if (punycodeAnywhere_ && parent.find("xn--") != std::string_view::npos) return true;
    return wildcardParents_.contains(parent) || (lower.starts_with("xn--") && punycodeParents_.contains(parent));
  }

 private:
  static bool Ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  }

  TextSet rules_, wildcardParents_, punycodeParents_;
  // Rules beyond ASCII above their first label: any name whose parent
  // holds an "xn--" label may be one of them.
  bool punycodeAnywhere_ = false;
};

// The names the loaded list could hold, when it was read from a text this
// knows; null when every name is asked about.
std::unique_ptr<PossibleNames>& Possible() {
  static std::unique_ptr<PossibleNames> possible;
  return possible;
}

// Loaded once, on first use, and kept until exit.
const psl_ctx_t* List() {
  static std::once_flag once;
  static std::unique_ptr<psl_ctx_t, ListDeleter> loaded;
  static const psl_ctx_t* list = nullptr;
  std::call_once(once, [] {
    const std::string& file = ListFile();
    if (file.empty()) {
      std::string text;
      loaded.reset(SystemListAsText(&text));
      if (loaded) {
        auto possible = std::make_unique<PossibleNames>();
        if (possible->Read(text)) Possible() = std::move(possible);
      }
    }
    // psl_latest picks the newer of the built-in list and the file (the
    // system's when none is named); a named file that cannot be read still
    // leaves the built-in one.
    if (!loaded) loaded.reset(psl_latest(file.empty() ? nullptr : file.c_str()));
    list = loaded ? loaded.get() : psl_builtin();
  });
  return list;
}

}  // namespace

bool IsPublicSuffix(std::string_view domain) {
  if (domain.empty()) return false;
  const psl_ctx_t* list = List();
  if (list == nullptr) return false;
  // The library wants a lower-case, NUL-ended name; a candidate fits on the
  // stack (this is asked once for each of a million names).
  char small[128];
  std::string large;
  char* lower = small;
  if (domain.size() >= sizeof small) {
    large.resize(domain.size() + 1);
    lower = large.data();
  }
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const char c = domain[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower[domain.size()] = '\0';
  if (Possible() && !Possible()->Admits(std::string_view(lower, domain.size()))) return false;
  return psl_is_public_suffix2(list, lower, PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

void SetPublicSuffixFile(std::string path) { ListFile() = std::move(path); }

}  // namespace quorvel
