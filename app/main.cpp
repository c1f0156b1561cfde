#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "app/program.h"
#include "check/chinese_messages.h"
#include "check/messages.h"
#include "check/status_query.h"
#include "platform/platform.h"

namespace {

// Whether the user's settings ask for Chinese, as gettext would read them:
// the locale of LC_ALL, LC_MESSAGES or LANG (none for "C"), then the first
// Chinese language of LANGUAGE; on Windows, without them, the display
// language. The window itself always speaks Chinese; this decides what
// --help and a refused option say on the terminal.
bool UserReadsChinese() {
  auto variable = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if ((locale = variable(name)) != nullptr) break;
  }
#if defined(_WIN32)
  if (locale == nullptr) return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
#else
  if (locale == nullptr) return false;
#endif
  const std::string_view chosen(locale);
  if (chosen == "C" || chosen == "POSIX" || chosen.substr(0, 2) == "C.") return false;
  if (const char* languages = variable("LANGUAGE")) {
    std::string_view list(languages);
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      if (list.substr(0, std::min(colon, list.size())).substr(0, 2) == "zh") return true;
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return false;
  }
  return chosen.substr(0, 2) == "zh";
}

// --help and --version answer on standard output and end the program before
// the window toolkit starts, so they work without a display (in a terminal
// over ssh, in a package check). The help goes through the catalogue piece by
// piece; the lines that differ between the systems are pieces of their own.
std::string HelpText() {
  std::string help = quorvel::Tr(
      "Usage: quorvel [--demo] [Qt options]\n"
      "  or:  quorvel --help | --version\n"
      "Open the Quorvel window: paste a pool of domain names, tick the suffixes\n"
      "to keep and press 开始; the candidates are de-duplicated and each is checked\n"
      "with the block-status service, the normal ones are listed.\n"
      "\n"
      "      --demo     start a local stand-in for the service and point the window\n"
      "                 at it, so the whole job can be watched without a service;\n"
      "                 the variable and the file below are then not used\n"
      "  -h, --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "\n"
      "Qt options (such as -platform offscreen or -style fusion) go to the window\n"
      "toolkit.\n"
      "\n"
      "The service:\n"
      "  The services of the window's interface list are read at start from the\n"
      "  interfaces file: $QUORVEL_INTERFACES when set (the file must then exist),\n");
#if defined(_WIN32)
  help += quorvel::Tr("  else %APPDATA%\\quorvel\\interfaces.toml.");
#else
  help += quorvel::Tr(
      "  else $XDG_CONFIG_HOME/quorvel/interfaces.toml, else\n"
      "  ~/.config/quorvel/interfaces.toml.");
#endif
  help += quorvel::Tr(
      " Without a file the one service is the\n"
      "  built-in placeholder, which answers nothing. When QUORVEL_CHECK_URL_PREFIX\n"
      "  is set it wins: the one service is the address it names and the\n"
      "  interfaces file is not read (a line on standard error says so).\n");
#if defined(_WIN32)
  help += quorvel::Tr("  An example file, interfaces.example.toml, comes with the program.\n");
#else
  // Worked out from where the program lies, so it holds under any prefix.
  help += quorvel::Fill(quorvel::Tr("  An example file is {1}.\n"), {quorvel::InstalledInterfacesExample()});
#endif
  help += quorvel::Tr(
      "\n"
      "Environment:\n"
      "  QUORVEL_CHECK_URL_PREFIX  the service URL up to and including \"url=\";\n"
      "                            the domain is appended to it\n"
      "  QUORVEL_INTERFACES        the interfaces file to read instead of the\n"
      "                            default one\n"
      "\n"
      "Exit status: 0 when the window was closed, 1 when it could not be opened,\n"
      "the service setting is unusable or the demo's stand-in did not start,\n"
      "2 on an unknown option.\n");
  return help;
}

// The options the window toolkit (QApplication) takes, with one dash or two;
// those in the first list take a value as the next argument or after "=".
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "name", "title", "visual",
    "qmljsdebugger", "ncols", "cmap"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many arguments starting at argv[i] make up a Qt option (1 or 2); 0
// when argv[i] is not one.
int QtOptionLength(int argc, char** argv, int i) {
  std::string_view name = argv[i];
  if (name.size() < 2 || name[0] != '-') return 0;
  name.remove_prefix(name.substr(0, 2) == "--" ? 2 : 1);
  const std::size_t equals = name.find('=');
  const bool valueAttached = equals != std::string_view::npos;
  name = name.substr(0, equals);
  for (std::string_view known : kQtOptionsWithValue) {
    if (name == known) return valueAttached || i + 1 >= argc ? 1 : 2;
  }
  for (std::string_view known : kQtFlags) {
    if (name == known && !valueAttached) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Started from a console on Windows, the window program's help and
  // complaints go to it.
  quorvel::platform::UseParentConsole();
  if (UserReadsChinese()) quorvel::InstallChineseMessages();
  quorvel::StartOptions options;
  // What goes on to the toolkit: the program's name and the Qt options.
  std::vector<char*> toolkitArguments = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    }
    if (argument == "--version") {
      std::puts("quorvel " QUORVEL_VERSION);
      return 0;
    }
    if (argument == "--demo") {
      options.demo = true;
      continue;
    }
    if (const int length = QtOptionLength(argc, argv, i); length > 0) {
      for (int k = 0; k < length; ++k) toolkitArguments.push_back(argv[i + k]);
      i += length - 1;
      continue;
    }
    // The window takes no file or other operand either: whatever else is
    // given would be silently ignored, so it is refused.
    if (argument.size() > 1 && argument[0] == '-') {
      std::fprintf(stderr, "quorvel: %s\n", quorvel::Fill(quorvel::Tr("unknown option '{1}'"), {argv[i]}).c_str());
    } else {
      std::fprintf(stderr, "quorvel: %s\n", quorvel::Fill(quorvel::Tr("unexpected argument '{1}'"), {argv[i]}).c_str());
    }
    std::fprintf(stderr, "%s\n", quorvel::Tr("Try 'quorvel --help' for more information.").c_str());
    return 2;
  }
  int toolkitCount = static_cast<int>(toolkitArguments.size());
  toolkitArguments.push_back(nullptr);
  return quorvel::ProgramStart(toolkitCount, toolkitArguments.data(), options);
}
