#include <cstdio>
#include <cstring>

#include "app/program.h"

namespace {

// --help and --version answer on standard output and end the program before
// the window toolkit starts, so they work without a display (in a terminal
// over ssh, in a package check).
constexpr const char* kHelp =
    "Usage: quorvel [--help] [--version] [Qt options]\n"
    "Open the Quorvel window: paste a pool of domain names, tick the suffixes\n"
    "to keep and press 开始; the candidates are de-duplicated and each is checked\n"
    "with the block-status service, the normal ones are listed.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Environment:\n"
    "  QUORVEL_CHECK_URL_PREFIX  the service URL up to and including \"url=\";\n"
    "                            the domain is appended to it\n"
    "\n"
    "Exit status: 0 when the window was closed, 1 when it could not be opened\n"
    "or the service setting is unusable.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("quorvel " QUORVEL_VERSION);
      return 0;
    }
  }
  return quorvel::ProgramStart(argc, argv);
}
