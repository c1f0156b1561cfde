#include "app/program.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "check/chinese_messages.h"
#include "app/demo.h"
#include "app/desktop_notice.h"
#include "app/fatal_box.h"
#include "app/main_window.h"
#include "app/translations.h"
#include "app/window_description.h"
#include "app/window_text.h"
#include "check/check_run.h"
#include "check/interfaces.h"
#include "check/messages.h"
#include "check/service_choice.h"
#include "check/status_query.h"
#include "check/verdict_recording.h"
#include "text/encoding.h"
#include "text/fatal.h"
#include "web/fetch.h"

namespace quorvel {

RegexMatcher* GlobalMatcher = nullptr;

namespace {

int releaseRuns = 0;

// A start-up fault laid out for the message box: the file and line it names
// ("…/interfaces.toml:6:") on a line of their own, and each address
// (a blank-separated word holding "://" and more) on a line of its own, so
// the box's word wrap never cuts one in two.
std::string BoxText(std::string_view fault) {
  std::string text;
  if (const std::size_t colon = fault.find(": "); colon != std::string_view::npos &&
                                                    fault.substr(0, colon).find(' ') == std::string_view::npos &&
                                                    fault.substr(0, colon).find_first_of("/:") != std::string_view::npos) {
    text = std::string(fault.substr(0, colon + 1)) + "\n";
    fault.remove_prefix(colon + 2);
  }
  std::size_t start = 0;
  while (start <= fault.size()) {
    std::size_t end = fault.find(' ', start);
    if (end == std::string_view::npos) end = fault.size();
    const std::string_view word = fault.substr(start, end - start);
    const std::size_t scheme = word.find("://");
    const bool address = scheme != std::string_view::npos && scheme + 3 < word.size();
    const bool afterAddress = !text.empty() && text.back() == '\n';
    if (start > 0 && !afterAddress) text += address ? '\n' : ' ';
    text += word;
    if (address && end < fault.size()) text += '\n';
    start = end + 1;
  }
  return text;
}

// A fault that stops the program before the window opens: one line on
// standard error, and the message box.
int RefuseAtStart(const std::string& fault) {
  std::fprintf(stderr, "quorvel: %s\n", fault.c_str());
  ShowErrorBox(Gbk("错误"), Gbk(BoxText(fault)));
  return 1;
}

// The demo's stand-in waits this long before each answer, so a run can be
// watched candidate by candidate.
constexpr std::chrono::milliseconds kDemoAnswerDelay{150};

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
#if !defined(_WIN32)
  if (!EnvironmentSet("DISPLAY") && !EnvironmentSet("WAYLAND_DISPLAY") &&
      !EnvironmentSet("QT_QPA_PLATFORM")) {
    std::fputs("quorvel: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
               stderr);
    return 1;
  }
#endif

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
  // The window speaks Chinese, also in the faults of the service setting.
  InstallChineseMessages();

  // The services to ask: in the demo the stand-in alone, otherwise the
  // environment's or the interfaces file's (check/service_choice.h). A
  // setting that cannot work is refused before anything is built, naming
  // the file and the line where it has one.
  DemoStandIn demo;
  std::vector<Interface> services;
  if (options.demo) {
    const std::string program = options.standIn.empty() ? FindStandIn() : options.standIn;
    std::string problem;
    if (program.empty()) {
      problem = Tr("the demo needs quorvel-standin, which is installed beside the program, and it is not there");
    } else {
      demo.Start(program, kDemoAnswerDelay, &problem);
    }
    if (!problem.empty()) return RefuseAtStart(problem);
    std::fprintf(stderr,
                 "quorvel: demo: a stand-in for the block-status service answers on 127.0.0.1:%d; "
                 "%s and the interfaces file are not used\n",
                 demo.Port(), kCheckUrlPrefixVariable);
    Interface standIn = BuiltInInterface();
    standIn.prefix = demo.Prefix();
    standIn.name += kDemoInterfaceNote;
    standIn.parallelAuto = true;  // the demo shows the pace being found
    services.push_back(std::move(standIn));
  } else {
    ServiceChoice choice = ChooseServices();
    if (!choice.error.empty()) return RefuseAtStart(choice.error);
    if (!choice.notice.empty()) std::fprintf(stderr, "quorvel: %s\n", choice.notice.c_str());
    services = std::move(choice.interfaces);
  }
  std::vector<std::string> interfaceNames;
  for (const Interface& item : services) interfaceNames.push_back(item.name);
  SetActiveInterfaces(std::move(services));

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
  if (options.demo) window->MarkAsDemo();
  // Every verdict is kept in the verdict store, the one quorvel-check uses;
  // the demo's stand-in answers are no verdicts worth keeping. A store that
  // cannot be used is said once; the window then runs without it.
  std::unique_ptr<VerdictRecorder> recorder;
  std::vector<std::string> storeNotices;
  if (!options.demo && !EnvironmentSet("QUORVEL_NO_STORE")) {
    const std::string path = store::DefaultStorePath();
    if (!path.empty()) recorder = VerdictRecorder::Open(path, &storeNotices);
  }
  window->SetRecorder(recorder.get());
  // The automatic re-check tells of domains that turned blocked on the
  // desktop too; the demo has no store, so no re-check and no notices.
  if (recorder) window->SetNotifier(MakeDesktopNotifier(window.get()));
  window->SetStartHandler([](Controls& controls) { OnStartClicked(controls, *GlobalMatcher); });
  MainWindow* shown = window.get();
  SetFetchWaitHook([shown] { shown->Pump(); });
  window->CentreOnScreen();
  window->show();
  for (const std::string& notice : storeNotices) {
    std::fprintf(stderr, "quorvel: %s\n", notice.c_str());
    auto* box = new QMessageBox(QMessageBox::Warning, Utf8Widget("Quorvel工具"), Utf8Widget(notice), QMessageBox::Ok,
                                window.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }
  if (options.afterShow) options.afterShow(*window);

  // 6. The event loop, until the window is closed.
  QApplication::exec();
  SetFetchWaitHook({});
  window.reset();
  recorder.reset();
  // 7.
  return 0;
}

}  // namespace quorvel
