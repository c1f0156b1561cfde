#include "app/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>
#include <QStringList>

#include "app/fatal_box.h"
#include "app/main_window.h"
#include "app/translations.h"
#include "check/check_run.h"
#include "check/interfaces.h"
#include "check/status_query.h"
#include "text/encoding.h"
#include "text/fatal.h"
#include "web/fetch.h"

namespace quorvel {

RegexMatcher* GlobalMatcher = nullptr;

namespace {

int releaseRuns = 0;

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt ends the process with abort() when its platform plugin cannot start (no
// X server behind DISPLAY, for example). While QApplication is being built,
// its messages are held here; a fatal one becomes one line on standard error
// and a plain exit instead of a core dump.
QStringList startupMessages;
QtMessageHandler previousHandler = nullptr;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    startupMessages.append(message);
    return;
  }
  // Qt's own wording of the cause ("could not connect to display :9") comes
  // as a warning before the general fatal message.
  QString cause = startupMessages.isEmpty() ? message : startupMessages.constFirst();
  for (const QString& held : std::as_const(startupMessages)) {
    if (held.contains(QLatin1String("display"), Qt::CaseInsensitive)) {
      cause = held;
      break;
    }
  }
  cause = cause.section(QLatin1Char('\n'), 0, 0).trimmed();
  std::fprintf(stderr, "quorvel: cannot open the window: %s\n", cause.toLocal8Bit().constData());
  std::fflush(stderr);
  (void)context;
  _exit(1);
}

}  // namespace

void InitGlobals() { GlobalMatcher = new RegexMatcher(); }

void ReleaseGlobals() {
  delete GlobalMatcher;
  GlobalMatcher = nullptr;
  ++releaseRuns;
}

int ReleaseGlobalsRuns() { return releaseRuns; }

int StartupRoutine() { return 0; }

int ProgramStart(int argc, char** argv, const StartOptions& options) {
  if (!EnvironmentSet("DISPLAY") && !EnvironmentSet("WAYLAND_DISPLAY") &&
      !EnvironmentSet("QT_QPA_PLATFORM")) {
    std::fputs("quorvel: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
               stderr);
    return 1;
  }

  // 1. The window toolkit.
  previousHandler = qInstallMessageHandler(StartupMessageHandler);
  QApplication application(argc, argv);
  qInstallMessageHandler(previousHandler);
  for (const QString& message : std::as_const(startupMessages)) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
  startupMessages.clear();
  InstallQtTranslations();
  ApplyLook();
  SetFatalReporter(&ReportFatalInBox);

  // A service setting that cannot work is refused before anything is built.
  if (const std::string problem = CheckUrlPrefixProblem(); !problem.empty()) {
    std::fprintf(stderr, "quorvel: %s\n", problem.c_str());
    ShowErrorBox(Gbk("错误"), Gbk(problem));
    return 1;
  }

  // The interfaces to choose from: the file's, or the built-in one. A file
  // with a fault is refused the same way, naming the file and the line.
  InterfacesLoad interfaces = LoadInterfaces(InterfacesFilePath());
  if (!interfaces.error.empty()) {
    std::fprintf(stderr, "quorvel: %s\n", interfaces.error.c_str());
    ShowErrorBox(Gbk("错误"), Gbk(interfaces.error));
    return 1;
  }
  std::vector<std::string> interfaceNames;
  for (const Interface& item : interfaces.interfaces) interfaceNames.push_back(item.name);
  SetActiveInterfaces(std::move(interfaces.interfaces));

  // 2.-4. Program-wide objects, their exit routine, the start-up hook.
  InitGlobals();
  std::atexit(ReleaseGlobals);
  StartupRoutine();

  // 5. The window, centred, first page selected.
  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>();
  } catch (const std::exception&) {
    ShowErrorBox(Gbk("错误"), WindowFailureReport());
    EndProcessAfterFatal();
  }
  window->SetInterfaceNames(interfaceNames);
  window->SetStartHandler([](Controls& controls) { OnStartClicked(controls, *GlobalMatcher); });
  MainWindow* shown = window.get();
  SetFetchWaitHook([shown] { shown->Pump(); });
  window->CentreOnScreen();
  window->show();
  if (options.afterShow) options.afterShow(*window);

  // 6. The event loop, until the window is closed.
  QApplication::exec();
  SetFetchWaitHook({});
  window.reset();
  // 7.
  return 0;
}

}  // namespace quorvel
