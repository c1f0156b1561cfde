#pragma once
// MainWindow: the program's one window, built in code from the layout table
// in main_window.cpp, and the Controls the check run works through.
//
// How data flows: the check run reads and writes the controls by name through
// the Controls operations; texts arrive as code page 936 and are turned into
// widget text by window_text.h. Appends are gathered per edit box and handed
// to the widget in one piece when the window pumps during a run, when the
// event loop next gets control, or outside a run when the box is next read.
// A box written anew drops what was still pending. A box whose text grows
// big keeps it in a line store of code page 936 bytes instead of a text
// document (edit_box.h): its reads, writes and appends are then copies, and
// only the lines in view are ever turned into widget text.
//
// During a run (the start handler runs on the GUI thread inside the click)
// the window keeps painting: every control operation and Pump() let queued
// events through at most every few tens of milliseconds. User input is held
// back by an InputHold (input_hold.h) and delivered once the run has
// finished; Esc asks the run to stop (KeepGoing turns false). A close
// request made meanwhile stops the run too and closes the window as soon as
// it has finished. While the queries last the title leads with how far they
// are; a run that left candidates unanswered ends with a message box that
// counts them and offers their domains.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include "app/input_hold.h"
#include "check/controls.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabBar;

namespace quorvel {

class EditBoxWidget;
class Notifier;
class VerdictTableModel;
class WatchRounds;

// The outer size the layout was made for, frame and caption included, and
// the client area inside a frame of 3 px borders and a caption bar.
inline constexpr int kWindowOuterWidth = 470;
inline constexpr int kWindowOuterHeight = 435;
inline constexpr int kWindowClientWidth = 464;
inline constexpr int kWindowClientHeight = 406;

// The font the layout was made for: a CJK sans serif of 12 px (9 pt at 96
// dpi), so that every caption fits its control.
QFont WindowFont();
// Widget style and font for the whole application; call once after the
// QApplication exists.
void ApplyLook();

class MainWindow : public QWidget, public Controls {
 public:
  // What a click on 按钮1 runs, on the GUI thread, with the window as its
  // Controls. Empty: the click does nothing.
  using StartHandler = std::function<void(Controls&)>;

  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void SetStartHandler(StartHandler handler) { startHandler_ = std::move(handler); }

  // Replaces the items of the interface list (UTF-8 names, at least one) and
  // selects the first.
  void SetInterfaceNames(const std::vector<std::string>& names);
  // Marks the window as the demo's: its title says so, at rest and during a
  // run, so nobody takes the stand-in's verdicts for a real service's.
  void MarkAsDemo();

  // Asks the run in progress to stop, as Esc does; nothing outside a run.
  void RequestStop();
  bool StopRequested() const { return stopRequested_; }

  // Moves the window so that its outer frame is centred on its screen.
  void CentreOnScreen();

  // Runs the start handler as a click on 按钮1 does; does nothing while a
  // run is already in progress.
  void RunStart();
  bool Running() const { return running_; }

  // During a run: hands pending appends to the widgets and lets paint and
  // timer events through (no user input), at most about every 40 ms. Outside
  // a run it does nothing. Safe to call from anywhere on the GUI thread.
  void Pump();

  // Hands every pending append to its widget now.
  void FlushAppends();

  // Controls.
  Text ReadText(std::string_view control) override;
  void LendText(std::string_view control, const std::function<void(std::string_view)>& read) override;
  void WriteText(std::string_view control, std::string_view text) override;
  void AppendText(std::string_view control, std::string_view text) override;
  int TickState(std::string_view control) override;
  int SelectedIndex(std::string_view control) override;
  void SetCaption(std::string_view control, std::string_view text) override;
  void SetEnabled(std::string_view control, bool enabled) override;
  bool KeepGoing() override;
  void ShowProgress(std::string_view text) override;
  void ReportUnchecked(std::string_view message, std::string_view details,
                       ReportTone tone = ReportTone::kWarning) override;

  VerdictRecorder* Recorder() override { return recorder_; }
  std::optional<std::chrono::milliseconds> MaxAge() override;
  void ReportChanges(std::string_view message, std::string_view details) override;
  void ChangesFound(const std::vector<store::Change>& changes) override;

  // The verdict store the runs record in (not owned; null: none). With one,
  // the interface list's context menu offers "最近 N 小时内检测过的不再检测"
  // and a third page, 复查记录, lists the store's domains.
  void SetRecorder(VerdictRecorder* recorder);
  // N of that option; 0 (the default) asks about every candidate.
  void SetSkipRecentHours(int hours) { skipRecentHours_ = hours; }
  int SkipRecentHours() const { return skipRecentHours_; }

  // Where the desktop notices go that the automatic re-check of the
  // 复查记录 page gives when a domain turns blocked (desktop_notice.h);
  // none: no notices, the report after each round still names the changes.
  void SetNotifier(std::unique_ptr<Notifier> notifier);
  // How long a minute of "每隔 N 分钟自动复查当前候选域名" lasts: a minute,
  // unless a test makes the rounds come sooner.
  void SetWatchMinute(std::chrono::milliseconds minute);

  // Input held during the run in progress, not yet delivered.
  std::size_t HeldInputCount() const { return hold_.HeldCount(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool demo_ = false;
  struct EditBox {
    EditBoxWidget* widget = nullptr;
    std::string pending;  // code page 936, not yet in the widget
    // The widget's text ended in a CR that stood alone when it was last
    // handed over; an LF that opens the next piece completes that line break
    // instead of starting another. Valid while the document length is
    // unchanged since (characterCount), so user typing cancels it.
    bool endsInCr = false;
    int characterCount = 0;
  };

  void BuildControls();
  // The title at rest: the caption, with the demo's note before it in a demo.
  QString RestTitle() const;
  void ShowPage(int index);
  EditBox* FindEditBox(std::string_view name);
  QWidget* FindControl(std::string_view name) const;
  // Hands box.pending to the widget. With Piece::kWhole everything goes;
  // with kCompleteCharacters a lead byte at the very end stays behind until
  // its trail byte arrives, so a double-byte character split over two
  // appends is never cut in two by a pump in between.
  enum class Piece { kWhole, kCompleteCharacters };
  void Flush(EditBox& box, Piece piece);
  // Moves a box that has grown big, with its pending appends, into its
  // widget's line store (edit_box.h).
  void GoLarge(EditBox& box);
  // After a run: delivers the input held during it, the start button greyed.
  void DeliverHeldInput();
  // After a run: the message box of a run that left candidates unanswered.
  void ShowPendingReport();
  // After a run: the message box that names the changes since the previous verdicts.
  void ShowChangesReport();
  void ShowInterfaceMenu(const QPoint& at);
  void AddVerdictPage(const std::string& storePath);
  // The 复查记录 page's row "每隔 N 分钟自动复查当前候选域名", at y.
  void AddWatchRow(int y);
  // A round the automatic re-check starts: the click, with the reports of
  // the previous round closed first.
  void RunTimedRound();
  // After a run: a stop the user asked for ends the automatic re-check too;
  // otherwise its next round is scheduled.
  void EndWatchRound();
  void WatchSettingsChanged();
  void ShowNextRound();
  // pending (bytes waiting in box) as widget text, less an LF that completes the line break of
  // a CR the widget already ends in.
  QString PendingWidgetText(const EditBox& box, std::string_view pending) const;
  void FlushAll(Piece piece);
  void ScheduleFlush();

  QWidget* tabControl_ = nullptr;
  QTabBar* tabBar_ = nullptr;
  std::map<std::string, QWidget*, std::less<>> controls_;  // by UTF-8 name
  std::map<std::string, EditBox, std::less<>> editBoxes_;
  // The pages' widgets: the work, the help, and 复查记录 when there is a store.
  std::vector<QWidget*> pages_[3];
  VerdictTableModel* verdictModel_ = nullptr;

  StartHandler startHandler_;
  bool running_ = false;
  bool closeRequested_ = false;
  bool stopRequested_ = false;
  InputHold hold_;
  struct Report {
    std::string message;  // code page 936
    std::string details;
    ReportTone tone = ReportTone::kWarning;
  };
  std::optional<Report> pendingReport_;
  std::optional<Report> pendingChanges_;
  VerdictRecorder* recorder_ = nullptr;
  int skipRecentHours_ = 0;
  std::unique_ptr<Notifier> notifier_;
  WatchRounds* watchRounds_ = nullptr;
  QCheckBox* watchBox_ = nullptr;
  QSpinBox* watchMinutes_ = nullptr;
  QLabel* nextRoundLabel_ = nullptr;
  std::chrono::milliseconds watchMinute_{std::chrono::minutes(1)};
  bool flushScheduled_ = false;
  QElapsedTimer sincePump_;
};

}  // namespace quorvel
