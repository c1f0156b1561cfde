// The service cannot be reached: every verdict is false, the run still ends
// with the start button at rest, and nothing is reported.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "check/check_run.h"
#include "check/memory_controls.h"
#include "check/status_query.h"
#include "text/encoding.h"

namespace quorvel {
namespace {

// A loopback port that nothing listens on: bound, looked up, then closed.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

const bool prefixSet = [] {
  const std::string prefix =
      "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/4hq8tvwd/wxcheck?url=";
  return ::setenv(kCheckUrlPrefixVariable, prefix.c_str(), 1) == 0;
}();

TEST(StatusQueryOfflineTest, NoServiceMeansNotNormal) {
  ASSERT_TRUE(prefixSet);
  QueryResult got;
  QueryCallbacks callbacks;
  callbacks.onResult = [&](std::size_t, const QueryResult& result) { got = result; };
  RunQueries({"down.com"}, BuiltInInterface(), callbacks);
  EXPECT_EQ(VerdictName(got.verdict), "failed");
  EXPECT_EQ(FailureReasonName(got.reason), "unreachable");
}

TEST(StatusQueryOfflineTest, RunEndsAtRest) {
  MemoryControls window;
  window.texts[std::string(kPoolBox)] = "one.com\r\ntwo.cn";
  window.ticks[std::string(kSuffixStages[0].checkBox)] = 1;
  window.ticks[std::string(kSuffixStages[1].checkBox)] = 1;
  RegexMatcher matcher;
  OnStartClicked(window, matcher);
  EXPECT_EQ(window.texts[std::string(kCandidateBox)], "one.com\r\ntwo.cn\r\n");
  EXPECT_EQ(window.texts[std::string(kResultBox)], "");
  EXPECT_EQ(window.captions[std::string(kStartButton)], Gbk("开始"));
  EXPECT_TRUE(window.enabled[std::string(kStartButton)]);
}

}  // namespace
}  // namespace quorvel
