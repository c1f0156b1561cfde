#include "cli/language.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <string>

#include "check/messages.h"

namespace quorvel::cli {
namespace {

std::string Gettext(const char* english) { return dgettext(kTextDomain, english); }

}  // namespace

// gettext reads the catalogue of the locale's language (LC_MESSAGES,
// LANGUAGE) from the locale folder beside the program,
// <bin>/QUORVEL_LOCALE_FROM_BIN, both installed and in a build tree.
// LC_NUMERIC stays "C".
void SpeakTheUsersLanguage(const char* argv0) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  std::string folder;
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    folder.assign(self, static_cast<std::size_t>(length));
  } else {
    folder = argv0;
  }
  folder = folder.substr(0, folder.rfind('/') + 1) + QUORVEL_LOCALE_FROM_BIN;
  bindtextdomain(kTextDomain, folder.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  SetTranslator(&Gettext);
}

}  // namespace quorvel::cli
