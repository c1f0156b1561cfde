#include "cli/language.h"

#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "check/chinese_messages.h"

namespace quorvel::cli {
namespace {

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool IsChinese(std::string_view language) { return language.substr(0, 2) == "zh"; }

// As gettext decides on other systems when the user set its variables (in
// a POSIX-like shell, say): the locale from LC_ALL, LC_MESSAGES or LANG,
// none for "C"; then the first language of LANGUAGE that has a catalogue.
// Without them, Windows' own display language.
bool UserReadsChinese() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if ((locale = Variable(name)) != nullptr) break;
  }
  if (locale == nullptr) return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
  const std::string_view chosen(locale);
  if (chosen == "C" || chosen == "POSIX" || chosen.substr(0, 2) == "C.") return false;
  if (const char* languages = Variable("LANGUAGE")) {
    std::string_view list(languages);
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      if (IsChinese(list.substr(0, colon))) return true;
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return false;
  }
  return IsChinese(chosen);
}

}  // namespace

// Windows has no gettext: the program carries the Chinese catalogue in
// itself, as the window does, and every other language stays English.
void SpeakTheUsersLanguage(const char*) {
  if (UserReadsChinese()) InstallChineseMessages();
}

}  // namespace quorvel::cli
