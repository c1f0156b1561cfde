#include "check/public_suffix.h"

#include <libpsl.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
psl_ctx_t* SystemListAsText() {
  const char* dist = psl_dist_filename();
  if (dist == nullptr) return nullptr;
  std::string path = dist;
  constexpr std::string_view kCompact = ".dafsa";
  if (!path.ends_with(kCompact)) return nullptr;
  path.replace(path.size() - kCompact.size(), kCompact.size(), ".dat");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtime < psl_builtin_file_time()) return nullptr;
  return psl_load_file(path.c_str());
}

// Loaded once, on first use, and kept until exit.
const psl_ctx_t* List() {
  static std::once_flag once;
  static std::unique_ptr<psl_ctx_t, ListDeleter> loaded;
  static const psl_ctx_t* list = nullptr;
  std::call_once(once, [] {
    const std::string& file = ListFile();
    if (file.empty()) loaded.reset(SystemListAsText());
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
  return psl_is_public_suffix2(list, lower, PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

void SetPublicSuffixFile(std::string path) { ListFile() = std::move(path); }

}  // namespace quorvel
