#include "app/window_description.h"

namespace quorvel {

// Lines 1-3 and 17-19 end in .com, 4-13 in .cn, 14-16 in .top, 20 in .com.cn;
// line 9 is line 2 under .cn and line 20 is line 17 under .com.cn. No label
// holds the letters of a suffix (com, cn, fun, top, net), so every suffix
// search finds only the suffixes themselves.
const char* const kSamplePool =
    "sunrise88.com\r\n"
    "mapleleaf.com\r\n"
    "qingshui.com\r\n"
    "hangzhou12.cn\r\n"
    "bluesky.cn\r\n"
    "xiaoyu2024.cn\r\n"
    "greenpeak.cn\r\n"
    "riverside.cn\r\n"
    "mapleleaf.cn\r\n"
    "yunshan.cn\r\n"
    "dragon9.cn\r\n"
    "lighthouse.cn\r\n"
    "moonbay.cn\r\n"
    "silkroad.top\r\n"
    "happyday.top\r\n"
    "starlight.top\r\n"
    "goldfish.com\r\n"
    "wildrose.com\r\n"
    "pixelart.com\r\n"
    "goldfish.com.cn";

// Which service is asked is the user's own setting: this build comes with
// none, so the help says where to set one and that the demo needs none.
#if defined(_WIN32)
#define QUORVEL_HELP_INTERFACES_FILE "%APPDATA%\\quorvel\\interfaces.toml"
#else
#define QUORVEL_HELP_INTERFACES_FILE "~/.config/quorvel/interfaces.toml"
#endif
const char* const kHelpTextA =
    "\r\n    检测服务由使用者自行配置：在接口文件 " QUORVEL_HELP_INTERFACES_FILE
    " 中填写服务的地址，写法见随程序附带的示例文件；未配置时不发送任何请求。"
    "域名检测的准确度和所用接口的准确度息息相关。用 quorvel --demo 启动可观看本机模拟的演示，无需配置。";
const char* const kHelpTextB =
    "\r\n    再待检测域名中输入待检测的域名即可，然后勾选想要检测的域名后缀，然后开始查询。";

namespace {

constexpr ControlDescription kTabControl{Kind::kLabel, "选择夹1", 0, 8, 8, 448, 392, "", false};

const ControlDescription kControls[] = {
    {Kind::kLabel, "标签5", 1, 8, 104, 80, 24, "软件使用帮助", false},
    {Kind::kEditBox, "编辑框6", 1, 8, 128, 432, 96, kHelpTextB, true, Frame::kSunken},
    {Kind::kLabel, "标签4", 0, 8, 304, 144, 24, "想要检测的域名后缀", false},
    {Kind::kEditBox, "编辑框4", 1, 8, 29, 432, 67, kHelpTextA, true, Frame::kThin},
    {Kind::kLabel, "标签1", 0, 8, 24, 80, 24, "待整理域名池", false},
    {Kind::kLabel, "标签3", 0, 232, 24, 112, 24, "已检测未被封域名", false},
    {Kind::kEditBox, "编辑框3", 0, 231, 48, 209, 280, "", true, Frame::kSunken},
    {Kind::kDropDownList, "组合框1", 0, 240, 351, 80, 20, "①号接口"},
    {Kind::kEditBox, "编辑框1", 0, 8, 48, 216, 96, kSamplePool, true, Frame::kSunken},
    {Kind::kEditBox, "编辑框2", 0, 8, 181, 216, 117, "", false, Frame::kSunken},
    {Kind::kLabel, "标签2", 0, 8, 151, 80, 24, "域名去重整理", false},
    {Kind::kCheckBox, "选择框1", 0, 12, 337, 65, 24, ".com"},
    {Kind::kCheckBox, "选择框2", 0, 12, 361, 65, 24, ".cn"},
    {Kind::kCheckBox, "选择框4", 0, 79, 361, 65, 24, ".top"},
    {Kind::kCheckBox, "选择框3", 0, 79, 337, 65, 24, ".fun"},
    {Kind::kCheckBox, "选择框5", 0, 156, 337, 65, 24, ".net"},
    {Kind::kCheckBox, "选择框6", 0, 156, 361, 65, 24, ".com.cn"},
    {Kind::kButton, "按钮1", 0, 336, 344, 104, 32, "开始"},
};

}  // namespace

std::span<const ControlDescription> ControlDescriptions() { return kControls; }
const ControlDescription& TabControlDescription() { return kTabControl; }

}  // namespace quorvel
