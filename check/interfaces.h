#pragma once
// The block-status interfaces the user can pick from: read once at start
// from a TOML file, or, without one, the single built-in interface
// "①号接口" at CheckUrlPrefix() (status_query.h).
//
// The file is $QUORVEL_INTERFACES when set, else
// $XDG_CONFIG_HOME/quorvel/interfaces.toml, else
// ~/.config/quorvel/interfaces.toml. Each [[interface]] table has
//   name         text, required, unique   the item shown in the list
//   prefix       text, required           URL up to and including "url="
//   marker       text, "域名正常"          an answer holding it means normal
//   encoding     "UTF-8" or "GBK"         the answer's encoding
//   parallel     1..64, 1                 requests in flight
//   interval_ms  0..3600000, 0            least time between two starts
//   retries      0..10, 0                 tries again after a connection
//                                         failure, a 429 or a 503
// Unknown keys are refused, so a misspelt key is not silently ignored.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace quorvel {

inline constexpr const char* kInterfacesFileVariable = "QUORVEL_INTERFACES";
inline constexpr int kMaxParallel = 64;

enum class AnswerEncoding { kUtf8, kGbk };

struct Interface {
  std::string name;        // UTF-8, as shown in the list
  Text prefix;             // printable ASCII, checked by CheckUrlPrefixProblem
  Text marker;             // code page 936, never empty
  AnswerEncoding encoding = AnswerEncoding::kUtf8;
  int parallel = 1;
  std::chrono::milliseconds interval{0};
  int retries = 0;
};

// The single interface used when there is no file: "①号接口", the marker
// "域名正常", CheckUrlPrefix(), one request at a time.
Interface BuiltInInterface();

// Where the interfaces file is looked for (see above); "" when neither
// variable nor a home directory names a place.
std::string InterfacesFilePath();

struct InterfacesLoad {
  std::vector<Interface> interfaces;  // never empty when error is ""
  std::string error;                  // "" or one UTF-8 line naming the file, line and fault
  std::string file;                   // the file read; "" when the built-in one is used
};

// Parses TOML text; file names the source in messages.
InterfacesLoad ParseInterfaces(std::string_view toml, std::string_view file);
// Reads path when it exists; a missing file gives the built-in interface,
// unless QUORVEL_INTERFACES named it; a file that exists but cannot be read
// is an error.
InterfacesLoad LoadInterfaces(const std::string& path);

// The program's interfaces: set once at start (SetActiveInterfaces), read
// by the check run. Before any set, the built-in interface alone.
const std::vector<Interface>& ActiveInterfaces();
void SetActiveInterfaces(std::vector<Interface> interfaces);

}  // namespace quorvel
