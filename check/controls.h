#pragma once
// The window as the check run sees it: the operations it performs on the
// controls, addressed by the controls' names ("编辑框1", "选择框3", "按钮1", ...,
// written as UTF-8 in the source). The Qt window implements this interface;
// tests use an in-memory one. Texts cross in code page 936 with CR LF line
// breaks.

#include <functional>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace quorvel {

class VerdictRecorder;
namespace store {
struct Change;
}

class Controls {
 public:
  virtual ~Controls() = default;

  // The whole content of an edit box; an empty box gives "".
  virtual Text ReadText(std::string_view control) = 0;
  // Hands the whole content of an edit box (as ReadText gives it) to read,
  // which must not touch the controls; a window that keeps the text as it
  // is read lends it without a copy. The default reads a copy.
  virtual void LendText(std::string_view control, const std::function<void(std::string_view)>& read) {
    read(ReadText(control));
  }
  // Replaces the whole content ("" clears); the caret ends at the start and
  // the box shows its beginning.
  virtual void WriteText(std::string_view control, std::string_view text) = 0;
  // Inserts text at the end of the content; the caret ends after it, in view.
  virtual void AppendText(std::string_view control, std::string_view text) = 0;
  // 1 when the check box is ticked, 0 when not.
  virtual int TickState(std::string_view control) = 0;
  // 0-based index of the selected item of a drop-down list, -1 for none.
  virtual int SelectedIndex(std::string_view control) = 0;
  // Sets the caption of a button.
  virtual void SetCaption(std::string_view control, std::string_view text) = 0;
  // Enables or disables a button.
  virtual void SetEnabled(std::string_view control, bool enabled) = 0;

  // What a long query stage needs from the window beyond its controls. The
  // defaults do nothing, so a window without them still runs every check.

  // Called many times a second while the queries last: lets the window
  // repaint; false once the user has asked to stop the run.
  virtual bool KeepGoing() { return true; }
  // Shows how far the queries are (code page 936); "" when they are over,
  // which puts the window back exactly as it was at rest.
  virtual void ShowProgress(std::string_view text) { (void)text; }
  // After a run that left candidates without an answer: a message (code page
  // 936, lines separated by CR LF) and those domains, one per CR LF line, to
  // be shown once the run is over. A notice tells of something the user
  // chose or has yet to set up (a stop, no service configured), a warning of
  // candidates the service failed on. Details may be empty.
  enum class ReportTone { kWarning, kNotice };
  virtual void ReportUnchecked(std::string_view message, std::string_view details,
                               ReportTone tone = ReportTone::kWarning) {
    (void)message;
    (void)details;
    (void)tone;
  }

  // The verdict store (check/verdict_recording.h) the run records each
  // settled candidate in; null: none.
  virtual VerdictRecorder* Recorder() { return nullptr; }
  // When set, a candidate whose last normal or blocked verdict from the
  // same interface is younger is not asked; the stored verdict counts.
  virtual std::optional<std::chrono::milliseconds> MaxAge() { return std::nullopt; }
  // After a run whose verdicts changed between normal and blocked since
  // the previous ones: a message (code page 936) and one line per domain.
  virtual void ReportChanges(std::string_view message, std::string_view details) {
    (void)message;
    (void)details;
  }
  // The same changes as the store found them, in order, right after
  // ReportChanges: for a window that tells of some elsewhere too (a desktop
  // notice of the domains that turned blocked).
  virtual void ChangesFound(const std::vector<store::Change>& changes) { (void)changes; }
};

}  // namespace quorvel
