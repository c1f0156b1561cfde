#pragma once
// The description of MainWindow: every control with its name, kind, page,
// place and first text, in the order the controls are created. Positions are
// relative to the tab control's top-left corner; the tab control's own is
// relative to the window's client area. Names and texts are UTF-8.

#include <span>
#include <string_view>

namespace quorvel {

enum class Kind { kLabel, kEditBox, kCheckBox, kDropDownList, kButton };
enum class Frame { kNone, kThin, kSunken };

struct ControlDescription {
  Kind kind;
  const char* name;
  int page;  // 0: "Quorvel", 1: "接口检测说明"
  int x, y, width, height;
  const char* text;  // the item of a drop-down list
  bool tabStop = true;
  Frame frame = Frame::kNone;
};

inline constexpr std::string_view kWindowCaption = "Quorvel工具 https://quorvel.example.org";
// Before the caption in a demo run's window, and after the name of its one
// interface: the verdicts come from the stand-in, not from a real service.
inline constexpr const char* kDemoTitleNote = "演示：检测服务为本机模拟";
inline constexpr const char* kDemoInterfaceNote = "（演示）";
inline constexpr const char* kPageCaptions[] = {"Quorvel", "接口检测说明"};

// The sample pool of 编辑框1: twenty names, one per line, CR LF between lines.
extern const char* const kSamplePool;
// The two help texts of the second page.
extern const char* const kHelpTextA;
extern const char* const kHelpTextB;

// Every control but the tab control, in creation order.
std::span<const ControlDescription> ControlDescriptions();
const ControlDescription& TabControlDescription();

}  // namespace quorvel
