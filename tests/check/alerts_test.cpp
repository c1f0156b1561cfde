// What an alert says and how its sends are spaced.

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "check/alerts.h"

namespace quorvel {
namespace {

using store::StoredVerdict;

// Compares timestamps, alert bodies and retry waits with literal expected values. The fixture sets
// the process time zone before each test, because the expected times are local ones ending in
// +08:00 and would otherwise depend on the machine. The body cases share one hand-built change and
// its reverse.
class AlertsTest : public testing::Test {
 protected:
  // Beijing time has no daylight saving: the offset is the same all year.
  void SetUp() override {
#if defined(_WIN32)
    _putenv_s("TZ", "CST-8");
    _tzset();
#else
    // POSIX counts offsets west of Greenwich, so CST-8 means eight hours ahead of UTC: 02:00Z
    // reads as 10:00.
    setenv("TZ", "CST-8", 1);
    tzset();
#endif
  }
};

// 2026-05-01T02:00:00.123Z
constexpr store::TimeMs kTime = 1777600800123;

TEST_F(AlertsTest, TimesCarryTheirOffset) {
  EXPECT_EQ(IsoTime(kTime), "2026-05-01T10:00:00.123+08:00");
  // A whole second still prints its three zero digits.
  EXPECT_EQ(IsoTime(kTime - 123), "2026-05-01T10:00:00.000+08:00");
}

TEST_F(AlertsTest, EachBodyForm) {
  const store::Change turned{.id = 1, .time = kTime, .interface = "主接口", .domain = "shop88.com",
                             .from = StoredVerdict::kNormal, .to = StoredVerdict::kBlocked};
  store::Change back = turned;
  back.from = StoredVerdict::kBlocked;
  back.to = StoredVerdict::kNormal;
  struct Case {
    store::Change change;
    AlertFormat format;
    std::string want;
  };
  const Case cases[] = {
      {turned, AlertFormat::kJson,
       R"({"time":"2026-05-01T10:00:00.123+08:00","interface":"主接口","domain":"shop88.com","from":"normal","to":"blocked","text":"接口“主接口”：shop88.com 由正常变为被封"})"},
      {back, AlertFormat::kWecom, R"({"msgtype":"text","text":{"content":"接口“主接口”：shop88.com 由被封恢复正常"}})"},
      {back, AlertFormat::kDingtalk, R"({"msgtype":"text","text":{"content":"接口“主接口”：shop88.com 由被封恢复正常"}})"},
      {turned, AlertFormat::kFeishu, R"({"msg_type":"text","content":{"text":"接口“主接口”：shop88.com 由正常变为被封"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(AlertBody(c.change, c.format), c.want);
  }
  // A name with a quote or a control byte stays one valid JSON string.
  store::Change odd = turned;
  odd.interface = "a\"b\n";
  // In the raw string the backslashes are literal, so this looks for the escaped forms, not for a
  // bare quote or newline.
  EXPECT_NE(ChangeJson(odd).find(R"("interface":"a\"b\n")"), std::string::npos) << ChangeJson(odd);
}

TEST_F(AlertsTest, PausesDoubleUpToTenMinutes) {
  // The wait is 1000 ms doubled tries - 1 times: try 10 gives 512000, try 11 would give 1024000
  // and is capped at 600000. At 400 tries plain doubling would overflow 64 bits, yet the cap must
  // hold.
  const std::pair<int, long long> cases[] = {{1, 1000}, {2, 2000}, {5, 16000}, {10, 512000}, {11, 600000}, {400, 600000}};
  for (const auto& [tries, ms] : cases) {
    SCOPED_TRACE(tries);
    EXPECT_EQ(AlertBackoff(tries).count(), ms);
  }
}

}  // namespace
}  // namespace quorvel
