#include "tools/standin_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quorvel::standin {
namespace {

TEST(PercentDecodeTest, Table) {
  struct Case {
    std::string in, want;
  };
  // An escape counts only when two hex digits, in either case, follow the "%"; otherwise the "%"
  // stays and reading goes on at the next character. So in "%%41" the first "%" is kept and "%41"
  // becomes "A". The "%00x" row gives its length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"abc.com", "abc.com"},     {"a%20b", "a b"},   {"%e4%B8%AD", "\xE4\xB8\xAD"},
      {"a+b", "a+b"},             {"100%", "100%"},   {"%4", "%4"},
      {"%zz.com", "%zz.com"},     {"%%41", "%A"},     {"%00x", std::string("\0x", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PercentDecode(c.in), c.want);
  }
}

TEST(VerdictRuleTest, ListedNamesAndHash) {
  VerdictRule listed{.blocked = {"bad.com"}, .blockEvery = 0};
  EXPECT_TRUE(listed.IsBlocked("bad.com"));
  EXPECT_FALSE(listed.IsBlocked("BAD.com"));
  EXPECT_FALSE(listed.IsBlocked("good.com"));
  VerdictRule hashed{.blocked = {}, .blockEvery = 3};
  int blocked = 0;
  for (int i = 0; i < 3000; ++i) blocked += hashed.IsBlocked("n" + std::to_string(i) + ".com");
  // One name in three of 3000 should be about 1000; the margin of 200 allows for an uneven hash.
  EXPECT_GT(blocked, 800);
  EXPECT_LT(blocked, 1200);
  EXPECT_THAT(VerdictBody(true), testing::HasSubstr("域名正常"));
  EXPECT_THAT(VerdictBody(false), testing::Not(testing::HasSubstr("域名正常")));
}

// Sends raw bytes on one connection and reads until the peer closes it.
std::string Exchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string reply;
  char chunk[4096];
  // Ends at 0 (peer closed) or -1 (error), so the last request sent must make the server close, or
  // this waits forever.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, n);
  ::close(fd);
  return reply;
}

TEST(StandinServerTest, KeepsTheConnectionAndRecords) {
  const std::string recordFile = testing::TempDir() + "standin_record.txt";
  // The file is compared whole at the end, so lines left by an earlier run must not remain.
  std::remove(recordFile.c_str());
  ServerOptions options;
  options.rule = {.blocked = {"bad.com"}, .blockEvery = 0};
  options.recordFile = recordFile;
  Server server(std::move(options));
  ASSERT_TRUE(server.Start());
  ASSERT_GT(server.Port(), 0);

  // Three requests on one connection; the last one asks to close it.
  const std::string reply = Exchange(
      server.Port(),
      "GET /4hq8tvwd/wxcheck?url=good.com HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /4hq8tvwd/wxcheck?url=bad.com HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /elsewhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string good = VerdictBody(true), bad = VerdictBody(false);
  // Comparing the whole stream also checks reply order and that nothing stands between replies.
  // The lengths are bytes, not characters: "域名正常" alone takes 12 in UTF-8.
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(good.size()) + "\r\nConnection: keep-alive\r\n\r\n" +
            good +
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(bad.size()) + "\r\nConnection: keep-alive\r\n\r\n" +
            bad +
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
            "Content-Length: 10\r\nConnection: close\r\n\r\nnot found\n");
  EXPECT_EQ(server.ConnectionCount(), 1);
  EXPECT_EQ(server.RequestCount(), 3);
  // The 404 request counts as a request but adds no domain.
  EXPECT_THAT(server.Received(), testing::ElementsAre("good.com", "bad.com"));
  server.Stop();
  std::ifstream in(recordFile, std::ios::binary);
  std::stringstream recorded;
  recorded << in.rdbuf();
  EXPECT_EQ(recorded.str(), "good.com\nbad.com\n");
}

TEST(StandinServerTest, DomainIsEverythingAfterUrl) {
  Server server(ServerOptions{});
  ASSERT_TRUE(server.Start());
  // HTTP/1.0 closes after the reply by default, which lets Exchange return without a Connection
  // header.
  Exchange(server.Port(),
           "GET /4hq8tvwd/wxcheck?url=a&b=c%20d%E4%B8%AD HTTP/1.0\r\n\r\n");
  EXPECT_THAT(server.Received(), testing::ElementsAre("a&b=c d\xE4\xB8\xAD"));
}

TEST(StandinServerTest, StopEndsOpenConnections) {
  Server server(ServerOptions{});
  ASSERT_TRUE(server.Start());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  server.Stop();  // must not wait for the idle client
  char byte;
  // An orderly close gives 0 and a reset gives -1; either shows that the connection has ended.
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace quorvel::standin
