#include "check/public_suffix.h"

#include <libpsl.h>

#include <memory>
#include <mutex>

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

// Loaded once, on first use, and kept until exit: a lookup is a walk through
// a compact automaton, the loading a read of some hundred KiB.
const psl_ctx_t* List() {
  static std::once_flag once;
  static std::unique_ptr<psl_ctx_t, ListDeleter> loaded;
  static const psl_ctx_t* list = nullptr;
  std::call_once(once, [] {
    const std::string& file = ListFile();
    // psl_latest picks the newer of the built-in list and the file (the
    // system's when none is named); a named file that cannot be read still
    // leaves the built-in one.
    loaded.reset(psl_latest(file.empty() ? nullptr : file.c_str()));
    list = loaded ? loaded.get() : psl_builtin();
  });
  return list;
}

}  // namespace

bool IsPublicSuffix(std::string_view domain) {
  if (domain.empty()) return false;
  const psl_ctx_t* list = List();
  if (list == nullptr) return false;
  // The library wants a lower-case, NUL-ended name.
  std::string lower(domain);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return psl_is_public_suffix2(list, lower.c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0;
}

void SetPublicSuffixFile(std::string path) { ListFile() = std::move(path); }

}  // namespace quorvel
