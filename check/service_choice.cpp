/*
 * Turns the environment into a list of interfaces or an error: the prefix variable is tested
 * first, and its branch returns before LoadInterfaces can run.
 */
#include "check/service_choice.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "check/messages.h"
#include "check/status_query.h"

namespace quorvel {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

ServiceChoice ChooseServices() {
  ServiceChoice choice;
  const std::string path = InterfacesFilePath();
  if (Set(kCheckUrlPrefixVariable)) {
    // A bad prefix ends here with interfaces left empty; the file is no fallback.
    if (std::string problem = CheckUrlPrefixProblem(); !problem.empty()) {
      choice.error = std::move(problem);
      return choice;
    }
    choice.interfaces.push_back(BuiltInInterface());
    // With an error_code exists does not throw; a failed lookup counts as no file.
    std::error_code ignored;
    if (Set(kInterfacesFileVariable) || (!path.empty() && std::filesystem::exists(path, ignored))) {
      choice.notice = Fill(Tr("{1} is set, so it is used ({2}); the interfaces file {3} is not read"),
                           {kCheckUrlPrefixVariable, CheckUrlPrefix(), path});
    }
    return choice;
  }
  InterfacesLoad load = LoadInterfaces(path);
  choice.interfaces = std::move(load.interfaces);
  choice.error = std::move(load.error);
  choice.file = std::move(load.file);
  return choice;
}

}  // namespace quorvel
