// The fatal errors end the process, so each one runs in a child process
// (a death test) and the test reads what the child wrote to standard error.
#include "text/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "text/encoding.h"
#include "text/text.h"
#include "tests/text/hex.h"

// Allocations above a threshold fail, so the out-of-memory path can be reached
// without exhausting the machine. The threshold is only lowered inside a
// death test's child. Every form of new and delete is replaced together so
// the sanitizer sees matching pairs; the compiler cannot tell that our new
// is malloc underneath, hence the pragma.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::size_t> failAllocationsAbove{static_cast<std::size_t>(-1)};

void* Allocate(std::size_t n) {
  if (n > failAllocationsAbove.load(std::memory_order_relaxed)) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quorvel {
namespace {

using testing::Eq;
using testing::ExitedWithCode;

std::string Utf8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

// Exit code -1 as the parent sees it.
#if defined(_WIN32)
constexpr int kFatalExit = -1;  // Windows keeps the whole exit code
#else
constexpr int kFatalExit = 255;
#endif

// Proof that the exit routines did not run: this one would write to stderr.
void AnnounceExitRoutine() { std::fputs("exit routine ran\n", stderr); }

// A reporter that writes its arguments as hex, so the exact code page 936
// bytes reach the parent, and then returns, as a careless one might.
void HexReporter(const std::string& title, const std::string& report) {
  const std::string line = Hex(title) + "|" + Hex(report);
  std::fputs(line.c_str(), stderr);
}

TEST(FatalDeathTest, ListIndexReportsExactBytes) {
  struct Case {
    int index, count;
    std::u8string report;
  };
  const Case cases[] = {
      {0, 3, u8"运行时出错!\r\n\r\n错误代码：4\r\n\r\n错误信息：数组成员引用下标必须大于等于1\r\n"},
      {-1, 0, u8"运行时出错!\r\n\r\n错误代码：4\r\n\r\n错误信息：数组成员引用下标必须大于等于1\r\n"},
      {1, 0, u8"运行时出错!\r\n\r\n错误代码：1\r\n\r\n错误信息：数组成员引用下标超出定义范围\r\n"},
      {4, 3, u8"运行时出错!\r\n\r\n错误代码：1\r\n\r\n错误信息：数组成员引用下标超出定义范围\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + " of " + std::to_string(c.count));
    const std::string want = Hex(Gbk(u8"错误")) + "|" + Hex(Gbk(c.report));
    auto readMember = [&c] {
      SetFatalReporter(&HexReporter);
      std::atexit(&AnnounceExitRoutine);
      TextList list;
      for (int i = 0; i < c.count; ++i) list.Append("x");
      const TextList& constList = list;
      std::fputs(constList[c.index].c_str(), stderr);  // never reached
    };
    EXPECT_EXIT(readMember(), ExitedWithCode(kFatalExit), Eq(want));
  }
}

TEST(FatalDeathTest, WritableMemberIsCheckedToo) {
  auto writeMember = [] {
    SetFatalReporter(&HexReporter);
    TextList list;
    list.Append("x");
    list[2] = "y";
  };
  const std::string want = Hex(Gbk(u8"错误")) + "|" +
                           Hex(Gbk(u8"运行时出错!\r\n\r\n错误代码：1\r\n\r\n错误信息：数组成员引用下标超出定义范围\r\n"));
  EXPECT_EXIT(writeMember(), ExitedWithCode(kFatalExit), Eq(want));
}

// The default reporter prints title and report as UTF-8 on standard error.
TEST(FatalDeathTest, DefaultReporterWritesToStandardError) {
  auto readMember = [] {
    std::atexit(&AnnounceExitRoutine);
    TextList list;
    std::fputs(list[0].c_str(), stderr);
  };
  EXPECT_EXIT(readMember(), ExitedWithCode(kFatalExit),
              Eq(Utf8(u8"错误: 运行时出错!\r\n\r\n错误代码：4\r\n\r\n错误信息：数组成员引用下标必须大于等于1\r\n")));
}

TEST(FatalDeathTest, ExhaustedMemoryNamesTheSizeAskedFor) {
  auto allocate = [] {
    SetFatalReporter(&HexReporter);
    std::atexit(&AnnounceExitRoutine);
    failAllocationsAbove = 64 << 20;
    const Text blanks = BlankText(100000000);
    std::fputs(blanks.c_str(), stderr);
  };
  const std::string want =
      Hex(Gbk(u8"错误")) + "|" + Hex(Gbk(u8"运行时出错!\r\n\r\n错误信息：分配 100000000 字节内存失败!\r\n"));
  EXPECT_EXIT(allocate(), ExitedWithCode(kFatalExit), Eq(want));
}

TEST(FatalTest, SetFatalReporterReturnsThePreviousOne) {
  const FatalReporter original = SetFatalReporter(&HexReporter);
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(SetFatalReporter(nullptr), &HexReporter);
  EXPECT_EQ(SetFatalReporter(original), original);  // nullptr brought the default back
}

TEST(FatalTest, ReportTexts) {
  EXPECT_EQ(Hex(RuntimeErrorReport(1, Gbk(u8"数组成员引用下标超出定义范围"))),
            Hex(Gbk(u8"运行时出错!\r\n\r\n错误代码：1\r\n\r\n错误信息：数组成员引用下标超出定义范围\r\n")));
  EXPECT_EQ(Hex(OutOfMemoryReport(12)), Hex(Gbk(u8"运行时出错!\r\n\r\n错误信息：分配 12 字节内存失败!\r\n")));
}

}  // namespace
}  // namespace quorvel
