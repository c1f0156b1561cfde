#pragma once
// Start-up and shutdown of the window program. ProgramStart prepares the
// toolkit, builds the program-wide objects, registers ReleaseGlobals as the
// one exit routine, shows MainWindow and runs the event loop until the window
// is closed. ReleaseGlobals then runs once, at process exit.

#include <functional>
#include <string>

#include "match/regex_matcher.h"

namespace quorvel {

class MainWindow;

// The program's one matcher, used by the check run. Null before InitGlobals
// and after ReleaseGlobals.
extern RegexMatcher* GlobalMatcher;

// Builds GlobalMatcher.
void InitGlobals();
// Destroys GlobalMatcher. Registered with std::atexit by ProgramStart, so it
// runs once, after the event loop has ended and ProgramStart has returned.
void ReleaseGlobals();
// How many times ReleaseGlobals has run in this process (for tests of the
// shutdown path).
int ReleaseGlobalsRuns();
// A start-up hook that does nothing; returns 0.
int StartupRoutine();

struct StartOptions {
  // The demonstration mode: the window asks a stand-in for the service that
  // runs as a child process (app/demo.h), whatever the environment and the
  // interfaces file say.
  bool demo = false;
  // The stand-in program to start in that mode; "" finds the one installed
  // or built beside this program.
  std::string standIn;
  // Runs once the window is shown, before the event loop starts (tests use
  // it to drive the window from inside the real program).
  std::function<void(MainWindow&)> afterShow;
};

// The whole program. Returns 0 when the event loop has ended. Returns 1
// before building anything when there is no display to show the window on,
// when the block-status service setting is unusable or when the demo's
// stand-in cannot start (a line on standard error; the latter two also in a
// message box). Does not return when the window
// cannot be created (message box, exit code -1).
int ProgramStart(int argc, char** argv, const StartOptions& options = {});

}  // namespace quorvel
