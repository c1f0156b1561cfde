#pragma once
// A window without a window: Controls over plain strings, for tests,
// benchmarks and runs without a display. Appending is amortised constant
// time per byte, like a real edit box should be, so big runs stay linear.
// Optionally it keeps a log of every call, for tests that check what a run
// did and in which order.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check/controls.h"

namespace quorvel {

class MemoryControls : public Controls {
 public:
  // One logged call: the operation ("read", "write", "append", "tick",
  // "index", "caption", "enable"), the control and the text or value.
  struct Call {
    std::string operation;
    std::string control;
    std::string value;
    bool operator==(const Call&) const = default;
  };

  // Edit box contents, tick states, selected indexes, captions and enabled
  // flags, by control name. Unknown names read as "", 0 and (for indexes) 0.
  std::map<std::string, Text, std::less<>> texts;
  std::map<std::string, int, std::less<>> ticks;
  std::map<std::string, int, std::less<>> indexes;
  std::map<std::string, Text, std::less<>> captions;
  std::map<std::string, bool, std::less<>> enabled;

  // Progress texts shown, and the reports of runs with unanswered candidates.
  std::vector<std::string> progress;
  struct Report {
    Text message;
    Text details;
    ReportTone tone = ReportTone::kWarning;
  };
  std::vector<Report> reports;
  // KeepGoing answers false from this call on (counting from 1; 0 = never).
  int stopAtPoll = 0;
  int polls = 0;

  bool logCalls = false;
  std::vector<Call> calls;

  Text ReadText(std::string_view control) override {
    Log("read", control, {});
    auto found = texts.find(control);
    return found == texts.end() ? Text() : found->second;
  }
  void LendText(std::string_view control, const std::function<void(std::string_view)>& read) override {
    Log("read", control, {});
    auto found = texts.find(control);
    read(found == texts.end() ? std::string_view() : std::string_view(found->second));
  }
  void WriteText(std::string_view control, std::string_view text) override {
    Log("write", control, text);
    Slot(texts, control) = Text(text);  // gives back the memory of a big old text
  }
  void AppendText(std::string_view control, std::string_view text) override {
    Log("append", control, text);
    Slot(texts, control).append(text);
  }
  int TickState(std::string_view control) override {
    Log("tick", control, {});
    auto found = ticks.find(control);
    return found == ticks.end() ? 0 : found->second;
  }
  int SelectedIndex(std::string_view control) override {
    Log("index", control, {});
    auto found = indexes.find(control);
    return found == indexes.end() ? 0 : found->second;
  }
  void SetCaption(std::string_view control, std::string_view text) override {
    Log("caption", control, text);
    Slot(captions, control).assign(text);
  }
  void SetEnabled(std::string_view control, bool on) override {
    Log("enable", control, on ? "1" : "0");
    Slot(enabled, control) = on;
  }

  bool KeepGoing() override {
    ++polls;
    return stopAtPoll == 0 || polls < stopAtPoll;
  }
  void ShowProgress(std::string_view text) override { progress.emplace_back(text); }
  void ReportUnchecked(std::string_view message, std::string_view details,
                       ReportTone tone = ReportTone::kWarning) override {
    reports.push_back({Text(message), Text(details), tone});
  }

  // The logged calls of one operation on one control, in order.
  std::vector<std::string> Values(std::string_view operation, std::string_view control) const {
    std::vector<std::string> out;
    for (const Call& call : calls) {
      if (call.operation == operation && call.control == control) out.push_back(call.value);
    }
    return out;
  }

 private:
  template <typename Value>
  static Value& Slot(std::map<std::string, Value, std::less<>>& map, std::string_view control) {
    auto found = map.find(control);
    if (found == map.end()) found = map.emplace(std::string(control), Value()).first;
    return found->second;
  }
  void Log(std::string_view operation, std::string_view control, std::string_view value) {
    if (logCalls) calls.push_back({std::string(operation), std::string(control), std::string(value)});
  }
};

}  // namespace quorvel
