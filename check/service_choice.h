#pragma once
// Which block-status services a program asks, from the places a user can
// name them. One rule, the same in the window and on the command line:
// QUORVEL_CHECK_URL_PREFIX, when set and not empty, wins. The one built-in
// interface "①号接口" is then asked at that address and the interfaces file
// is not read at all (its faults cannot stop the program either). Without
// the variable the interfaces file is read (InterfacesFilePath()), and
// without a file the built-in interface asks the placeholder address.

#include <string>
#include <vector>

#include "check/interfaces.h"

namespace quorvel {

struct ServiceChoice {
  std::vector<Interface> interfaces;  // never empty when error is ""
  // "" or one UTF-8 line: the variable's fault, or the file's with its name
  // and line. Nothing may be sent when it is set.
  std::string error;
  // "" or one UTF-8 line for standard error, set when the variable wins over
  // an interfaces file that is there (or that QUORVEL_INTERFACES names): it
  // says which address is asked and which file is left unread.
  std::string notice;
  std::string file;  // the interfaces file read; "" when none was
};

// Applies the rule above to the process's environment.
ServiceChoice ChooseServices();

}  // namespace quorvel
