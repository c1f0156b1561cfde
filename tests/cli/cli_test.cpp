// quorvel-check run the way a user runs it: a separate process with its own
// standard input, output and error, asking a real stand-in of the
// block-status service on loopback.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/check_run.h"
#include "check/failure_reasons.h"
#include "check/memory_controls.h"
#include "store/verdict_store.h"
#include "match/regex_matcher.h"
#include "text/encoding.h"
#include "tools/standin_server.h"
#include "tests/cli/scratch_dir.h"

namespace quorvel {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

struct Outcome {
  int exitCode = -1;
  std::string out, err;
  bool writerSignalled = false;  // the SIGINT of interruptWhileOutputBlocked met a waiting write
};

struct RunOptions {
  std::string input{};                             // standard input
  std::map<std::string, std::string> environment{};  // added to the test's own
  bool interruptAfterFirstOutput = false;          // SIGINT once stdout has a line
  bool interruptTwice = false;                     // ... and then a second one
  // SIGINT this long after standard input was written to the end and closed.
  std::optional<std::chrono::milliseconds> interruptAfterInput{};
  // Standard output is not read until it is full (the program blocks in a
  // write), then SIGINT, then reading goes on.
  bool interruptWhileOutputBlocked = false;
  // Standard output's pipe is filled to the brim before the program starts
  // (the filler is taken off out again), so its first write waits having
  // moved nothing: a signal then makes the write fail with EINTR instead of
  // returning the part it had moved.
  bool outputFullFirst = false;
};

// Fills the pipe whose write end is fd until it takes no more byte, and
// hands back how many it took. The end is left blocking again: the program
// inherits it.
std::size_t FillPipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  const std::string block(4096, 'x');
  // Whole pages first, then single bytes into what is left of the last one.
  for (std::size_t size : {block.size(), std::size_t{1}}) {
    for (ssize_t put; (put = write(fd, block.data(), size)) > 0;) filled += static_cast<std::size_t>(put);
  }
  fcntl(fd, F_SETFL, flags);
  return filled;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string SourceFile(const std::string& relative) {
  const char* top = std::getenv("QUORVEL_SOURCE_DIR");
  return std::string(top != nullptr ? top : ".") + "/" + relative;
}

// A thread of process that waits in a write to fd, as /proc tells it (the
// syscall number, 1 on x86-64, then the descriptor), or 0 when none does
// within wait.
pid_t ThreadWritingTo(pid_t process, int fd, std::chrono::milliseconds wait) {
  char want[32];
  std::snprintf(want, sizeof want, "%d 0x%x ", SYS_write, fd);
  const auto until = std::chrono::steady_clock::now() + wait;
  do {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", error)) {
      std::string line;
      std::getline(std::ifstream(task.path() / "syscall"), line);
      if (line.rfind(want, 0) == 0) return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return 0;
}

// Waits until thread of process has taken signal (it is no longer pending
// there), at most wait. A write the signal interrupted has returned by
// then; reading the pipe any sooner could make room that the woken write
// fills before it sees the signal, and it would return the part it moved
// instead of failing.
void WaitUntilTaken(pid_t process, pid_t thread, int signal, std::chrono::milliseconds wait) {
  const std::string status = "/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/status";
  const unsigned long long bit = 1ULL << (signal - 1);
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(status);
    bool pending = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!in.eof() || !pending) return;  // taken, or the thread is gone
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The data folder every run of the suite shares unless a test names its
// own store: the verdict store never lands in the user's own folder.
const std::string& SuiteDataHome() {
  static const ScratchDir dir;
  static const std::string path = dir.Path("data");
  return path;
}

// Runs quorvel-check with args. The interfaces file is pointed at a path
// that does not exist unless the caller names one, so the user's own setup
// never leaks in.
Outcome RunCheck(const std::vector<std::string>& args, const RunOptions& options = {}) {
  const std::string dataHome = SuiteDataHome();
  // A program that exits before reading all its input must fail its test,
  // not end the suite with SIGPIPE on the next write to its standard input.
  static const bool pipeSignalIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipeSignalIgnored;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const std::size_t filler = options.outputFullFirst ? FillPipe(out[1]) : 0;
  const pid_t child = fork();
  if (child == 0) {
    // An ignored signal stays ignored across exec: the program starts with
    // the disposition a shell would give it.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    unsetenv("QUORVEL_INTERFACES");
    setenv("XDG_CONFIG_HOME", "/nonexistent/quorvel-config", 1);
    unsetenv("QUORVEL_CHECK_URL_PREFIX");
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    unsetenv("QUORVEL_STORE");
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(QUORVEL_CHECK_PROGRAM)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  std::string_view toWrite = options.input;
  int inFd = in[1];
  if (toWrite.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool interrupted = false;
  std::optional<std::chrono::steady_clock::time_point> inputClosedAt;
  if (inFd < 0) inputClosedAt = std::chrono::steady_clock::now();
  bool holdOutput = options.interruptWhileOutputBlocked;
  std::optional<std::chrono::steady_clock::time_point> outputFullAt;
  int open = 2;
  while (open > 0) {
    if (holdOutput) {
      int pending = 0;
      // Most of a pipe's 64 KiB (small writes leave part of its pages
      // empty), and a thread of the program waiting to write more. A pipe
      // filled beforehand is full while the program still reads its pool,
      // so the wait for the writer goes on with the loop, feeding the input.
      if (ioctl(out[0], FIONREAD, &pending) == 0 && pending >= 40000) {
        const auto now = std::chrono::steady_clock::now();
        if (!outputFullAt) outputFullAt = now;
        // The signal goes to the thread that waits in the write, which a
        // signal to the process might miss.
        const pid_t writer = ThreadWritingTo(child, 1, std::chrono::milliseconds(0));
        if (writer > 0 || now - *outputFullAt >= std::chrono::seconds(5)) {
          if (writer > 0) {
            ::syscall(SYS_tgkill, child, writer, SIGINT);
            WaitUntilTaken(child, writer, SIGINT, std::chrono::seconds(5));
            outcome.writerSignalled = true;
          } else {
            kill(child, SIGINT);
          }
          if (options.interruptTwice) {
            // Signals of one kind do not queue: the second must come after
            // the first was taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(child, SIGINT);
          }
          interrupted = true;
          holdOutput = false;
        }
      }
    }
    if (options.interruptAfterInput && !interrupted && inputClosedAt &&
        std::chrono::steady_clock::now() - *inputClosedAt >= *options.interruptAfterInput) {
      kill(child, SIGINT);
      interrupted = true;
    }
    pollfd fds[3] = {{holdOutput ? -1 : out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    const bool waiting = holdOutput || (options.interruptAfterInput && !interrupted);
    const int ready = ::poll(fds, 3, waiting ? 10 : 10'000);
    if (ready < 0 || (ready == 0 && !waiting)) break;  // a hung child fails the test below
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open;
        continue;
      }
      (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(got));
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR)) != 0) {
      const ssize_t put = write(inFd, toWrite.data(), toWrite.size());
      if (put > 0) toWrite.remove_prefix(static_cast<std::size_t>(put));
      if (put <= 0 || toWrite.empty()) {
        close(inFd);
        inFd = -1;
        inputClosedAt = std::chrono::steady_clock::now();
      }
    }
    if (options.interruptAfterFirstOutput && !interrupted &&
        outcome.out.find('\n') != std::string::npos) {
      kill(child, SIGINT);
      if (options.interruptTwice) kill(child, SIGINT);
      interrupted = true;
    }
  }
  if (inFd >= 0) close(inFd);
  if (open > 0) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (filler > 0) {
    if (outcome.out.compare(0, filler, std::string(filler, 'x')) != 0) {
      ADD_FAILURE() << "the output does not start with the " << filler << " filler bytes";
      return outcome;
    }
    outcome.out.erase(0, filler);
  }
  return outcome;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stand-in on loopback: every domain normal except the blocked ones.
std::unique_ptr<standin::Server> StartStandin(std::unordered_set<std::string> blocked = {},
                                              std::chrono::milliseconds delay = {}) {
  standin::ServerOptions options;
  options.rule = {.blocked = std::move(blocked), .blockEvery = 0};
  options.delay = delay;
  auto server = std::make_unique<standin::Server>(std::move(options));
  std::string error;
  EXPECT_TRUE(server->Start(&error)) << error;
  return server;
}

// The window's candidate box for a pool pasted into it, computed by the check
// run itself over a window without a window: the pool as the box holds it
// (code page 936, CR LF), the suffix boxes ticked, no interface selected, so
// nothing is sent. Handed back as UTF-8 lines, LF-ended, as the CLI prints them.
std::string WindowCandidates(const std::string& utf8Pool, const std::vector<int>& tickedStages) {
  std::string pasted;
  for (std::size_t i = 0; i < utf8Pool.size(); ++i) {
    if (utf8Pool[i] == '\n' && (i == 0 || utf8Pool[i - 1] != '\r')) pasted += '\r';
    pasted += utf8Pool[i];
  }
  MemoryControls window;
  window.texts[std::string(kPoolBox)] = Utf8ToGbk(pasted);
  for (int stage : tickedStages) window.ticks[std::string(kSuffixStages[stage].checkBox)] = 1;
  window.indexes[std::string(kInterfaceList)] = -1;
  RegexMatcher matcher;
  OnStartClicked(window, matcher);
  std::string lines;
  for (char c : GbkToUtf8(window.texts[std::string(kCandidateBox)])) {
    if (c != '\r') lines += c;
  }
  return lines;
}

TEST(CliExtractTest, CandidatesEqualTheWindowsForTheSharedPool) {
  const std::string poolFile = SourceFile("tests/data/pool.txt");
  const std::string pool = ReadAll(poolFile);
  ASSERT_FALSE(pool.empty()) << poolFile;
  struct Case {
    std::vector<std::string> suffixArgs;
    std::vector<int> stages;  // indexes into kSuffixStages
  };
  const Case cases[] = {
      {{}, {0, 1, 2, 3, 4, 5}},
      {{"-s", "com"}, {0}},
      {{"-s", "cn,com"}, {0, 1}},          // the window's order, whatever order is named
      {{"-s", "com.cn", "-s", ".cn"}, {1, 5}},
      {{"--suffix=fun,top,net,top"}, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.suffixArgs));
    std::vector<std::string> args = c.suffixArgs;
    args.insert(args.end(), {"-n", "-q", poolFile});
    const Outcome outcome = RunCheck(args);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, WindowCandidates(pool, c.stages));
  }
  // The fixture holds what makes the list worth comparing.
  const std::string all = WindowCandidates(pool, {0, 1, 2, 3, 4, 5});
  for (const char* expected : {"\ngoldfish.com\n", "\ngoldfish.com.cn\n", "\n163.com\n",
                               "\nexample-site.net\n", "\nmoonbay.fun\n", "\nbackup.fun\n"}) {
    EXPECT_THAT(all, HasSubstr(expected));
  }
  // Repeats in other letter cases, suffixes inside words, stand-ins for
  // the dot and public suffixes give nothing.
  for (const char* absent : {"GOLDFISH", "Goldfish", "abc-com", "name.com", "\ncom.cn\n", "tab",
                             "say\"", "back\\\\", "b123456789"}) {
    EXPECT_THAT(all, testing::Not(HasSubstr(absent)));
  }
}

TEST(CliExtractTest, InputShapesGiveTheSameCandidates) {
  ScratchDir dir;
  const std::string want = "sunrise88.com\nqingshui.com\nbluesky.cn\n";
  const std::string gbkPool = Gbk("备用 sunrise88.com\nbluesky.cn\r\nqingshui.com\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {"LF", {}, "sunrise88.com\nbluesky.cn\nqingshui.com\n"},
      {"CR LF, no last break", {}, "sunrise88.com\r\nbluesky.cn\r\nqingshui.com"},
      {"lone CR", {}, "sunrise88.com\rbluesky.cn\rqingshui.com\r"},
      {"byte order mark", {}, "\xEF\xBB\xBFsunrise88.com\nbluesky.cn\nqingshui.com\n"},
      {"dash is standard input", {"-"}, "sunrise88.com\nbluesky.cn\nqingshui.com\n"},
      {"GBK", {"--encoding", "GBK"}, gbkPool},
      // Each file starts a line of its own: "a.com" + "b.cn" is not "a.comb.cn".
      {"files in order, then standard input",
       {dir.File("one", "sunrise88.com"), dir.File("two", "bluesky.cn"), "-"},
       "qingshui.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-n", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunCheck(args, {.input = c.input});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, want);
  }
}

// Bytes that are not UTF-8 become "?" exactly as they do on the way into the
// window's box, and so does a NUL byte, which no text holds.
TEST(CliExtractTest, UndecodableBytesBecomeWhatTheWindowHolds) {
  struct Case {
    std::string name, input, want;
  };
  const Case cases[] = {
      // "?" is no name character, so the name after it is a domain of its own.
      {"stray continuation byte", "ab\x80" "x.com\n", "x.com\n"},
      {"truncated sequence", "xy\xE4\xBD" "y.com\n", "y.com\n"},
      {"byte that never starts a sequence", "pq\xC0" "z.com\n", "z.com\n"},
      {"character outside code page 936", "em\xF0\x9F\x98\x80" "w.com\n", "w.com\n"},
      {"NUL byte", std::string("nul\0v.com\n", 10), "v.com\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunCheck({"-n", "-q", "-s", "com"}, {.input = c.input});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.want);
    if (c.input.find('\0') == std::string::npos) {
      EXPECT_EQ(outcome.out, WindowCandidates(c.input, {0}));
    }
  }
}

TEST(CliErrorTest, BadOptionsAreOneLineAndTheHint) {
  ScratchDir dir;
  const std::string brokenInterfaces = dir.File("broken.toml", "[[interface]]\nname = 1\n");
  const std::string poolFile = dir.File("p1.txt", "a.com\n");
  std::filesystem::create_symlink("p1.txt", dir.Path("pool-link.txt"));
  const std::string postInterfaces = dir.File(
      "post.toml", "[[interface]]\nname = \"post\"\nurl = \"http://127.0.0.1:1/api\"\nmethod = \"POST\"\n"
                   "body = \"d={domain}\"\n");
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
    std::map<std::string, std::string> environment{};
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"-s", "org"}, "org"},
      {{"-s", ".org"}, ".org"},
      {{"-j", "0"}, "--parallel"},
      {{"-j", "65"}, "--parallel"},
      {{"-j", "many"}, "--parallel"},
      {{"-j", "+8"}, "--parallel"},
      {{"-j", "8.0"}, "--parallel"},
      {{"-j", "Auto"}, "--parallel"},
      {{"--format", "xml"}, "--format"},
      {{"--progress", "sometimes"}, "--progress"},
      {{"--encoding", "latin1"}, "--encoding"},
      {{"-p", "ftp://127.0.0.1/x?url="}, "--prefix"},
      {{"-p", "http://has blank/?url="}, "--prefix"},
      {{"-n", "--format", "tsv"}, "--extract-only"},
      {{"-n", "--failed", "again.txt"}, "--extract-only"},
      {{"-n", "--probe", "a.com"}, "--extract-only"},
      // --probe takes one domain: not a URL, not a pool file, and no pool besides.
      {{"--probe", "http://a.com/x"}, "--probe takes a domain such as example.com, not 'http://a.com/x'"},
      {{"--probe", poolFile}, "is a file"},
      {{"--probe", "a.com", poolFile}, "reads no pool"},
      // A pool read and then replaced by the list of failures would be lost.
      {{"-p", "http://127.0.0.1:1/x?url=", "--failed", poolFile, poolFile}, "is also read as a pool"},
      {{"-p", "http://127.0.0.1:1/x?url=", "--failed", dir.Path("pool-link.txt"), poolFile}, "is also read as a pool"},
      // -p replaces the address only; the domain cannot be in two places.
      {{"-p", "http://127.0.0.1:1/x?url=", "-i", "post"}, "sends it in its body",
       {{"QUORVEL_INTERFACES", postInterfaces}}},
      // The placeholder names no service: nothing is sent, in the window's words.
      {{}, "尚未配置检测服务，未发送任何请求。"},
      {{"--probe", "a.com"}, "尚未配置检测服务，未发送任何请求。"},
      {{"-i", "nowhere"}, "nowhere"},
      {{"-i", "x"}, "broken.toml", {{"QUORVEL_INTERFACES", brokenInterfaces}}},
      {{}, "typo.toml: no such file", {{"QUORVEL_INTERFACES", dir.Path("typo.toml")}}},
      {{}, "QUORVEL_CHECK_URL_PREFIX", {{"QUORVEL_CHECK_URL_PREFIX", "not a url"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome outcome = RunCheck(c.args, {.input = "a.com\n", .environment = c.environment});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    const std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 2u) << outcome.err;
    EXPECT_THAT(lines[0], StartsWith("quorvel-check: "));
    EXPECT_THAT(lines[0], HasSubstr(c.mentions));
    EXPECT_EQ(lines[1], "Try 'quorvel-check --help' for more information.");
  }
}

TEST(CliErrorTest, PoolsThatCannotBeReadStopBeforeAnythingIsSent) {
  ScratchDir dir;
  auto server = StartStandin();
  const std::string good = dir.File("good.txt", "a.com\n");
  const std::string locked = dir.File("locked.txt", "b.com\n");
  ::chmod(locked.c_str(), 0);
  const bool lockHolds = ::access(locked.c_str(), R_OK) != 0;  // root reads anything
  struct Case {
    std::string name, path, mentions;
  };
  const std::vector<Case> cases = {
      {"missing", dir.Path("missing.txt"), "No such file"},
      {"a directory", dir.Path(""), "directory"},
      {"a read that fails", "/proc/self/mem", "Input/output error"},
      {"unreadable", locked, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.path == locked && !lockHolds) continue;  // running as root
    const Outcome outcome = RunCheck({"-p", server->CheckUrlPrefix(), good, c.path});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.mentions));
  }
  EXPECT_EQ(server->RequestCount(), 0);
}

TEST(CliQueryTest, EachFormatInCandidateOrder) {
  auto server = StartStandin({"b.com"});
  const std::string pool = "a.com\nb.com\nB.COM\nc.cn\na.com\n";
  struct Case {
    std::string format, want;
  };
  const Case cases[] = {
      {"plain", "a.com\nc.cn\n"},
      {"tsv", "a.com\tnormal\t\nb.com\tblocked\t\nc.cn\tnormal\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Outcome outcome = RunCheck({"-p", server->CheckUrlPrefix(), "--format", c.format, "-q"}, {.input = pool});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.want);
    EXPECT_EQ(outcome.err, "");
  }
  // jsonl: ms varies, so each line is checked up to it.
  const Outcome outcome = RunCheck({"-p", server->CheckUrlPrefix(), "--format", "jsonl", "-q"}, {.input = pool});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  const std::vector<std::string> lines = Lines(outcome.out);
  const std::vector<std::string> starts = {
      R"({"domain":"a.com","verdict":"normal","reason":"","status":200,"ms":)",
      R"({"domain":"b.com","verdict":"blocked","reason":"","status":200,"ms":)",
      R"({"domain":"c.cn","verdict":"normal","reason":"","status":200,"ms":)",
  };
  ASSERT_EQ(lines.size(), starts.size()) << outcome.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], StartsWith(starts[i]));
    EXPECT_THAT(lines[i], testing::MatchesRegex(".*\"ms\":[0-9]+\\}"));
  }
}

TEST(CliQueryTest, FailuresGoToTheFailedFileAndExitOne) {
  ScratchDir dir;
  auto server = StartStandin();
  const std::string port = std::to_string(server->Port());
  const std::string pool = "a.com\nb.cn\n";
  struct Case {
    std::string name, prefix, tsv;
  };
  const Case cases[] = {
      // The stand-in answers 404 outside its one path.
      {"error answers", "http://127.0.0.1:" + port + "/elsewhere?url=",
       "a.com\tfailed\thttp-error\nb.cn\tfailed\thttp-error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failedFile = dir.Path("again.txt");
    const Outcome outcome =
        RunCheck({"-p", c.prefix, "--format", "tsv", "--failed", failedFile}, {.input = pool});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_EQ(outcome.out, c.tsv);
    EXPECT_EQ(ReadAll(failedFile), "a.com\nb.cn\n");
    EXPECT_THAT(outcome.err, HasSubstr("2 failed"));

    // Fed back in under its own name, it would be replaced by the list it
    // is read for: refused before anything is read or sent, the file kept.
    const long sent = server->RequestCount();
    const Outcome clash = RunCheck({"-p", c.prefix, "-q", "--failed", failedFile, failedFile});
    EXPECT_EQ(clash.exitCode, 2) << clash.err;
    EXPECT_THAT(clash.err, HasSubstr("is also read as a pool"));
    EXPECT_EQ(ReadAll(failedFile), "a.com\nb.cn\n");
    EXPECT_EQ(server->RequestCount(), sent);

    // Named after --failed with the pool forgotten and standard input
    // empty (</dev/null): nothing to check, and the file is not emptied.
    const Outcome forgotten = RunCheck({"-p", c.prefix, "--failed", failedFile}, {.input = ""});
    EXPECT_EQ(forgotten.exitCode, 0) << forgotten.err;
    EXPECT_THAT(forgotten.err, HasSubstr("is left as it is"));
    EXPECT_EQ(ReadAll(failedFile), "a.com\nb.cn\n");

    // Fed back in with a new list beside it.
    const std::string nextFile = dir.Path("again2.txt");
    const Outcome again = RunCheck({"-p", c.prefix, "-q", "--failed", nextFile, failedFile});
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_EQ(ReadAll(nextFile), "a.com\nb.cn\n");
  }

  // A failed file that cannot be written stops the run before anything is sent.
  const long before = server->RequestCount();
  const Outcome unwritable = RunCheck({"-p", server->CheckUrlPrefix(), "--failed", dir.Path("")}, {.input = pool});
  EXPECT_EQ(unwritable.exitCode, 2);
  EXPECT_EQ(Lines(unwritable.err).size(), 1u) << unwritable.err;
  EXPECT_EQ(server->RequestCount(), before);

  // Nothing listens: after a few connection failures the rest is not sent.
  const int closedPort = [] {
    auto probe = StartStandin();
    return probe->Port();
  }();
  std::string many;
  for (int i = 0; i < 20; ++i) many += "n" + std::to_string(i) + ".com\n";
  const std::string failedFile = dir.Path("unreachable.txt");
  const Outcome outcome = RunCheck({"-p", "http://127.0.0.1:" + std::to_string(closedPort) + "/x?url=",
                               "--format", "tsv", "--failed", failedFile},
                              {.input = many});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_EQ(ReadAll(failedFile), many);
  EXPECT_THAT(outcome.out, HasSubstr("n19.com\tunchecked\tservice-unreachable\n"));
  EXPECT_THAT(outcome.err, HasSubstr("could not be reached"));
}

TEST(CliQueryTest, InterfaceFileParallelAndPrefix) {
  ScratchDir dir;
  auto server = StartStandin({}, std::chrono::milliseconds(100));
  const std::string interfaces = dir.File(
      "interfaces.toml",
      "[[interface]]\nname = \"first\"\nprefix = \"http://127.0.0.1:1/nothing?url=\"\n\n"
      "[[interface]]\nname = \"standin\"\nprefix = \"" + server->CheckUrlPrefix() + "\"\n");
  std::string pool;
  for (int i = 0; i < 16; ++i) pool += "p" + std::to_string(i) + ".com\n";
  const RunOptions options{.input = pool, .environment = {{"QUORVEL_INTERFACES", interfaces}}};

  // -i picks the second interface; -j 8 keeps eight requests, so eight
  // connections, in flight.
  Outcome outcome = RunCheck({"-i", "standin", "-j", "8", "-q"}, options);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, pool);
  EXPECT_GE(server->ConnectionCount(), 8);

  // -p overrides the first interface's dead address.
  server->ClearReceived();
  outcome = RunCheck({"-p", server->CheckUrlPrefix(), "-q", "-s", "com"}, {.input = "only.com\n", .environment = options.environment});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(server->Received(), std::vector<std::string>{"only.com"});

  // -j auto finds the pace itself, and the summary names what it found.
  outcome = RunCheck({"-i", "standin", "-j", "auto"}, options);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, pool);
  EXPECT_THAT(outcome.err, testing::HasSubstr("; pace found: ")) << outcome.err;
  EXPECT_THAT(outcome.err, testing::HasSubstr("/s (parallel = ")) << outcome.err;

  // Without a file, the built-in interface at QUORVEL_CHECK_URL_PREFIX.
  outcome = RunCheck({"-q"}, {.input = "builtin.com\n",
                         .environment = {{"QUORVEL_CHECK_URL_PREFIX", server->CheckUrlPrefix()}}});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "builtin.com\n");
}

// -p replaces the address alone: the interface's method, header lines and
// body go to the new address as they would have gone to the old one.
TEST(CliQueryTest, PrefixKeepsTheInterfacesMethodHeadersAndBody) {
  ScratchDir dir;
  std::mutex mutex;
  std::vector<std::string> seen;
  standin::ServerOptions options;
  options.handle = [&](const standin::Request& request) {
    std::lock_guard lock(mutex);
    seen.push_back(request.method + " " + request.target + " X-Key=" + request.Header("X-Key") + " " + request.body);
    return standin::Reply{.status = 200, .contentType = "text/plain", .extraHeaders = "",
                          .body = standin::VerdictBody(true), .domain = ""};
  };
  standin::Server server(std::move(options));
  ASSERT_TRUE(server.Start());
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  const std::string interfaces = dir.File(
      "interfaces.toml", "[[interface]]\nname = \"keyed\"\nprefix = \"http://127.0.0.1:1/old?url=\"\n"
                         "method = \"POST\"\nbody = \"k=${QUORVEL_TEST_KEY}\"\nheaders = { X-Key = \"${QUORVEL_TEST_KEY}\" }\n");
  const Outcome outcome =
      RunCheck({"-p", base + "/new?url=", "-q"},
               {.input = "a.com\n", .environment = {{"QUORVEL_INTERFACES", interfaces}, {"QUORVEL_TEST_KEY", "k-42"}}});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "a.com\n");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, std::vector<std::string>{"POST /new?url=a.com X-Key=k-42 k=k-42"});
}

// The --failed list replaces the file a symbolic link names, and the link
// stays; a reader that goes away (a closed pipe) is an output error, exit
// 2, and leaves neither a temporary file nor a changed list.
TEST(CliQueryTest, FailedListThroughALinkAndAClosedPipe) {
  ScratchDir dir;
  const std::string dead = "http://127.0.0.1:1/x?url=";
  std::filesystem::create_directory(dir.Path("lists"));
  const std::string target = dir.File("lists/again.txt", "old.com\n");
  std::filesystem::create_symlink("lists/again.txt", dir.Path("again.txt"));
  auto names = [&](const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(folder))) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };

  const Outcome outcome = RunCheck({"-p", dead, "-q", "--failed", dir.Path("again.txt")}, {.input = "a.com\nb.cn\n"});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("again.txt")));
  EXPECT_EQ(ReadAll(target), "a.com\nb.cn\n");
  EXPECT_EQ(names("lists"), std::vector<std::string>{"again.txt"});

  // Standard output is a pipe nobody reads.
  std::string pool;
  for (int i = 0; i < 200; ++i) pool += "p" + std::to_string(i) + ".com\n";
  const std::string poolFile = dir.File("pool.txt", pool);
  const std::string err = dir.Path("err.txt");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[1]);
    if (!freopen(err.c_str(), "wb", stderr)) _exit(126);
    unsetenv("QUORVEL_INTERFACES");
    unsetenv("QUORVEL_CHECK_URL_PREFIX");
    execl(QUORVEL_CHECK_PROGRAM, QUORVEL_CHECK_PROGRAM, "-p", dead.c_str(), "--format", "tsv", "--failed",
          dir.Path("again.txt").c_str(), poolFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_THAT(ReadAll(err), HasSubstr("cannot write to standard output"));
  EXPECT_EQ(ReadAll(target), "a.com\nb.cn\n");
  EXPECT_EQ(names("lists"), std::vector<std::string>{"again.txt"});
  EXPECT_EQ(names(""), (std::vector<std::string>{"again.txt", "err.txt", "lists", "pool.txt"}));
}

// Both set: the variable's address is asked, the file (here pointing at a
// closed port, with a fault that would stop the run) is not read, and one
// line on standard error says so.
TEST(CliQueryTest, TheVariableWinsOverTheInterfacesFile) {
  ScratchDir dir;
  auto server = StartStandin({});
  const std::string interfaces = dir.File(
      "interfaces.toml", "[[interface]]\nname = \"file\"\nprefix = \"http://127.0.0.1:1/nothing?url=\"\nparalel = 2\n");
  const Outcome outcome =
      RunCheck({"-q"}, {.input = "both.com\n",
                        .environment = {{"QUORVEL_INTERFACES", interfaces},
                                        {"QUORVEL_CHECK_URL_PREFIX", server->CheckUrlPrefix()}}});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "both.com\n");
  EXPECT_EQ(server->Received(), std::vector<std::string>{"both.com"});
  EXPECT_EQ(outcome.err, "quorvel-check: QUORVEL_CHECK_URL_PREFIX is set, so it is used (" + server->CheckUrlPrefix() +
                             "); the interfaces file " + interfaces + " is not read\n");
}

TEST(CliQueryTest, ProgressAndSummaryOnStandardError) {
  auto server = StartStandin({"b.com"});
  const std::string pool = "a.com\nb.com\nc.com\n";
  struct Case {
    std::vector<std::string> args;
    bool bar;
    bool summary;
  };
  const Case cases[] = {
      {{}, false, true},  // standard error is a pipe here: no bar
      {{"--progress", "never"}, false, true},
      {{"--progress", "always"}, true, true},
      {{"--progress", "always", "--quiet"}, true, false},
      {{"--quiet"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"-p", server->CheckUrlPrefix()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = RunCheck(args, {.input = pool});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "a.com\nc.com\n");
    EXPECT_EQ(outcome.err.find("/3  normal ") != std::string::npos, c.bar) << outcome.err;
    const std::string summary =
        "quorvel-check: 3 candidates: 2 normal, 1 blocked, 0 failed, 0 unchecked";
    EXPECT_EQ(outcome.err.find(summary) != std::string::npos, c.summary) << outcome.err;
    if (!c.bar) {
      EXPECT_EQ(Lines(outcome.err).size(), c.summary ? 1u : 0u);
    }
  }
}

// A Chinese locale made for the test (no system need have one): LOCPATH
// and LC_ALL for the child, or nullopt when localedef cannot make it.
std::optional<std::map<std::string, std::string>> ChineseLocale(const ScratchDir& dir) {
  const std::string command = "localedef -i zh_CN -f UTF-8 '" + dir.Path("zh_CN.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return std::map<std::string, std::string>{
      {"LOCPATH", dir.Path("")}, {"LC_ALL", "zh_CN.UTF-8"}, {"LANGUAGE", ""}};
}

// Under a zh_CN locale quorvel-check talks Chinese (messages, the progress
// bar, the summary, the hint after a usage error, a misspelt key in the
// interfaces file); under any other it talks English. What it prints on
// standard output is the same in both.
TEST(CliLanguageTest, TheUsersLanguageOnStandardError) {
  ScratchDir dir;
  const std::optional<std::map<std::string, std::string>> chinese = ChineseLocale(dir);
  if (!chinese) GTEST_SKIP() << "localedef cannot make a zh_CN locale here (Debian package: locales)";
  const std::map<std::string, std::string> english = {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", ""}};
  auto server = StartStandin({"b.com"});
  const std::string typo =
      dir.File("typo.toml", "[[interface]]\nname = \"a\"\nprefix = \"http://127.0.0.1:1/?url=\"\nparalel = 2\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> extra;  // besides the locale
    int exitCode;
    std::string out;
    std::vector<std::string> englishErr, chineseErr;  // parts of standard error
  };
  const Case cases[] = {
      {"a run with its bar and summary",
       {"-p", server->CheckUrlPrefix(), "--progress", "always", "--format", "tsv"},
       {},
       0,
       "a.com\tnormal\t\nb.com\tblocked\t\n",
       {"/2  normal ", "  failed ", " left\x1b[K", "quorvel-check: 2 candidates: 1 normal, 1 blocked, 0 failed, 0 unchecked ("},
       {"/2  正常 ", "  失败 ", "  剩余 ", "quorvel-check: 2 个候选域名：正常 1，被封 1，失败 0，未检测 0（"}},
      {"a usage error and its hint",
       {"-s", "org"},
       {},
       2,
       "",
       {"quorvel-check: unknown suffix 'org' in --suffix (choose from ",
        "\nTry 'quorvel-check --help' for more information.\n"},
       {"quorvel-check: --suffix 中的后缀“org”未知（可选：", "\n请运行“quorvel-check --help”查看更多信息。\n"}},
      {"an unknown option",
       {"--bogus"},
       {},
       2,
       "",
       {"quorvel-check: unknown option or argument: --bogus\n"},
       {"quorvel-check: 未知的选项或参数：--bogus\n"}},
      {"a pool that cannot be read",
       {"-n", dir.Path("none.txt")},
       {},
       2,
       "",
       {"quorvel-check: cannot open '" + dir.Path("none.txt") + "': "},
       {"quorvel-check: 无法打开“" + dir.Path("none.txt") + "”："}},
      {"an option's value out of range",
       {"-j", "0"},
       {},
       2,
       "",
       {"quorvel-check: --parallel must be a whole number from 1 to 64, or auto (it is \"0\")\n"},
       {"quorvel-check: --parallel 必须是 1 到 64 之间的整数，或 auto（现为“0”）\n"}},
      {"an option's value none of its choices",
       {"--format", "xml"},
       {},
       2,
       "",
       {"quorvel-check: --format must be plain, tsv or jsonl (it is \"xml\")\n"},
       {"quorvel-check: --format 必须是 plain、tsv 或 jsonl（现为“xml”）\n"}},
      {"an option without its value",
       {"a.txt", "--parallel"},
       {},
       2,
       "",
       {"quorvel-check: --parallel needs a value\n"},
       {"quorvel-check: --parallel 需要一个值\n"}},
      {"a misspelt key",
       {},
       {{"QUORVEL_INTERFACES", typo}},
       2,
       "",
       {"quorvel-check: " + typo + ":4: unknown key \"paralel\"; did you mean \"parallel\"?\n"},
       {"quorvel-check: " + typo + ":4: 未知的键“paralel”；您是不是想写“parallel”？\n"}},
  };
  for (const Case& c : cases) {
    for (const bool inChinese : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inChinese ? ", zh_CN" : ", C.UTF-8"));
      std::map<std::string, std::string> environment = inChinese ? *chinese : english;
      environment.insert(c.extra.begin(), c.extra.end());
      const Outcome outcome = RunCheck(c.args, {.input = "a.com\nb.com\n", .environment = environment});
      EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
      EXPECT_EQ(outcome.out, c.out);
      for (const std::string& part : inChinese ? c.chineseErr : c.englishErr) {
        EXPECT_THAT(outcome.err, HasSubstr(part));
      }
    }
  }
}

// The help too is in the user's language, every piece of it.
TEST(CliLanguageTest, HelpInTheUsersLanguage) {
  ScratchDir dir;
  const std::optional<std::map<std::string, std::string>> chinese = ChineseLocale(dir);
  if (!chinese) GTEST_SKIP() << "localedef cannot make a zh_CN locale here (Debian package: locales)";
  const Outcome english = RunCheck({"--help"}, {.environment = {{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", ""}}});
  EXPECT_THAT(english.out, StartsWith("Usage: quorvel-check [OPTIONS] [POOL ...]\n"));
  const Outcome outcome = RunCheck({"--help"}, {.environment = *chinese});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(outcome.out, StartsWith("用法：quorvel-check [选项] [域名池 ...]\n"));
  for (const char* part : {"\n环境变量：\n", "，否则为\n", "zh_CN 区域设置下为中文", "\n示例：\n", "重新检测这些域名\n"}) {
    EXPECT_THAT(outcome.out, HasSubstr(part));
  }
  EXPECT_THAT(outcome.out, testing::Not(HasSubstr("Usage")));
}

TEST(CliQueryTest, InterruptStopsPrintsWhatCameAndExits130) {
  auto server = StartStandin({}, std::chrono::milliseconds(100));
  std::string pool;
  for (int i = 0; i < 100; ++i) pool += "slow" + std::to_string(i) + ".com\n";
  const Outcome outcome = RunCheck({"-p", server->CheckUrlPrefix(), "-j", "1", "--format", "tsv"},
                              {.input = pool, .interruptAfterFirstOutput = true});
  EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
  const std::vector<std::string> lines = Lines(outcome.out);
  ASSERT_EQ(lines.size(), 100u) << outcome.out;  // every candidate, answered or not
  EXPECT_EQ(lines.front(), "slow0.com\tnormal\t");
  EXPECT_EQ(lines.back(), "slow99.com\tunchecked\tstopped");
  EXPECT_LT(server->RequestCount(), 100);
  EXPECT_THAT(outcome.err, testing::MatchesRegex(".*stopped, [0-9]+ left unchecked\n"));
}

// The retry recipe of the README, "--failed again.txt" with the last list
// as the pool, stopped before its end: the list stays as it was until a run
// has asked about its domains, and no half-written file is left beside it.
TEST(CliQueryTest, TheFailedFileIsReplacedOnlyWhenTheRunEnds) {
  ScratchDir dir;
  auto server = StartStandin({}, std::chrono::milliseconds(100));
  const std::string dead = "http://127.0.0.1:1/x?url=";
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  std::string list;
  for (int i = 0; i < 40; ++i) list += "again" + std::to_string(i) + ".com\n";

  {
    SCOPED_TRACE("Ctrl-C during a long extraction");
    const std::string failedFile = dir.File("again.txt", list);
    const std::string lastList = dir.File("last.txt", list);
    // A big pool from standard input after the list: the stop comes once
    // the pool is read, while the candidates are picked out.
    std::string pool;
    for (int i = 0; i < 1'500'000; ++i) pool += "name" + std::to_string(i) + ".com\n";
    const Outcome outcome = RunCheck({"-p", dead, "--failed", failedFile, lastList, "-"},
                                     {.input = pool, .interruptAfterInput = std::chrono::milliseconds(50)});
    EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
    EXPECT_EQ(ReadAll(failedFile), list);
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"again.txt", "last.txt"}));
  }
  {
    SCOPED_TRACE("a second Ctrl-C while the results are written ends the program at once");
    // A list long enough that its results fill the pipe they go to, which
    // is not read until both signals are in.
    std::string longList;
    for (int i = 0; i < 8000; ++i) longList += "again" + std::to_string(i) + ".com\n";
    const std::string failedFile = dir.File("again.txt", longList);
    const std::string lastList = dir.File("last.txt", longList);
    const Outcome outcome = RunCheck({"-p", dead, "--format", "tsv", "--failed", failedFile, lastList},
                                     {.interruptTwice = true, .interruptWhileOutputBlocked = true});
    EXPECT_EQ(outcome.exitCode, 128 + SIGINT) << outcome.err;
    EXPECT_EQ(ReadAll(failedFile), longList);
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"again.txt", "last.txt"}));
  }
  {
    SCOPED_TRACE("one Ctrl-C during the queries: the unchecked rest is the new list");
    const std::string failedFile = dir.File("again.txt", list);
    const std::string lastList = dir.File("last.txt", list);
    const Outcome outcome = RunCheck({"-p", server->CheckUrlPrefix(), "-j", "1", "--failed", failedFile, lastList},
                                     {.interruptAfterFirstOutput = true});
    EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
    const std::string again = ReadAll(failedFile);
    EXPECT_FALSE(again.empty());
    EXPECT_LT(again.size(), list.size());
    EXPECT_EQ(list.substr(list.size() - again.size()), again);  // the tail that went unasked
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"again.txt", "last.txt"}));
  }
  {
    SCOPED_TRACE("a run to its end");
    const std::string failedFile = dir.File("again.txt", list);
    const std::string lastList = dir.File("last.txt", list);
    ::chmod(failedFile.c_str(), 0640);
    const Outcome outcome = RunCheck({"-p", dead, "-q", "--failed", failedFile, lastList});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_EQ(ReadAll(failedFile), list);
    struct stat info {};
    ASSERT_EQ(::stat(failedFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // the list keeps its permissions
    EXPECT_EQ(leftovers(), (std::vector<std::string>{"again.txt", "last.txt"}));
  }
}

// Candidates are whole domains, so no control byte of the pool reaches the
// terminal through them, whatever the format.
TEST(CliQueryTest, NoControlByteIsPrinted) {
  auto server = StartStandin();
  const std::string pool = "ab\x1b" "com\n\x1b" "x.com\ny.com\x7f\n\x01z.cn\x1f\nq\x07.net\n\x1b[1mbold.top\x1b[0m\n";
  auto controlBytes = [](const std::string& text) {
    std::string found;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) found += c;
    }
    return found;
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-n"}, {"--format", "plain"}, {"--format", "tsv"}, {"--format", "jsonl"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> all = {"-q", "-p", server->CheckUrlPrefix()};
    all.insert(all.end(), args.begin(), args.end());
    const Outcome outcome = RunCheck(all, {.input = pool});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(controlBytes(outcome.out), "");
    // x.com, y.com, z.cn, and 1mbold.top out of the escape sequence around it
    EXPECT_EQ(Lines(outcome.out).size(), 4u) << outcome.out;
  }
}

// --probe shows what the service said with every control byte, DEL among
// them, made a blank: an answer cannot drive the terminal.
TEST(CliProbeTest, NoControlByteOfTheAnswerIsPrinted) {
  standin::ServerOptions options;
  options.answer = [](const std::string&) { return std::string("域名正常 \x7f\x1b[31mred\x1b[0m \x07\x01" "end"); };
  standin::Server server(std::move(options));
  ASSERT_TRUE(server.Start());
  const Outcome outcome = RunCheck({"--probe", "a.com", "-p", server.CheckUrlPrefix()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::string controls;
  for (const char c : outcome.out) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) controls += c;
  }
  EXPECT_EQ(controls, "") << outcome.out;
  EXPECT_THAT(outcome.out, HasSubstr("[31mred"));
  EXPECT_THAT(outcome.out, HasSubstr("end\n"));
}

// A signal while the program waits to write to a full pipe neither loses
// the results after it nor counts as an output error: whether the write had
// moved part of its bytes (it returns that part) or none (it fails with
// EINTR and must be made again).
TEST(CliQueryTest, ASignalDuringABlockedWriteLosesNothing) {
  std::string pool;
  const int count = 8000;  // far more than a pipe holds, in tsv lines
  for (int i = 0; i < count; ++i) pool += "blocked-write-" + std::to_string(i) + ".com\n";
  struct Case {
    const char* what;
    bool outputFullFirst;
  };
  for (const Case& c : {Case{"the pipe fills up under the program's writes", false},
                        Case{"the pipe is full before the first write", true}}) {
    SCOPED_TRACE(c.what);
    // Nothing listens there: after a few refusals the rest goes unsent, so
    // every line is ready at once and the writes soon fill the pipe.
    const Outcome outcome =
        RunCheck({"-p", "http://127.0.0.1:1/x?url=", "--format", "tsv"},
                 {.input = pool, .interruptWhileOutputBlocked = true, .outputFullFirst = c.outputFullFirst});
    EXPECT_NE(outcome.exitCode, 2) << outcome.err;
    EXPECT_THAT(outcome.err, testing::Not(HasSubstr("cannot write"))) << outcome.err;
    // Without a write found waiting the signal came at some other moment,
    // and the case shows nothing.
    if (c.outputFullFirst) {
      EXPECT_TRUE(outcome.writerSignalled);
    }
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_THAT(lines[i], StartsWith("blocked-write-" + std::to_string(i) + ".com\t")) << i;
      if (HasFailure()) break;
    }
  }
}

TEST(CliTest, HelpAndVersion) {
  Outcome outcome = RunCheck({"--help"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(outcome.out, StartsWith("Usage: quorvel-check [OPTIONS] [POOL ...]\n"));
  for (const char* option : {"--suffix", "--extract-only", "--interface", "--prefix", "--parallel",
                             "--format", "--failed", "--progress", "--quiet", "--encoding"}) {
    EXPECT_THAT(outcome.out, HasSubstr(option));
  }
  // Every reason a tsv or jsonl line may carry is explained.
  for (const FailureReasonRow& row : FailureReasons()) EXPECT_THAT(outcome.out, HasSubstr(std::string(row.token)));
  outcome = RunCheck({"--version"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(outcome.out, testing::MatchesRegex("quorvel-check [0-9]+\\.[0-9]+.*\n"));
}

// A stand-in whose verdicts a test turns over between runs.
class FlippingStandin {
 public:
  explicit FlippingStandin(std::chrono::milliseconds delay = {}) {
    standin::ServerOptions options;
    options.delay = delay;
    options.answer = [this](const std::string& domain) {
      std::lock_guard lock(mutex_);
      return standin::VerdictBody(blocked_.count(domain) == 0);
    };
    server_ = std::make_unique<standin::Server>(std::move(options));
    std::string error;
    EXPECT_TRUE(server_->Start(&error)) << error;
  }
  void SetBlocked(std::unordered_set<std::string> blocked) {
    std::lock_guard lock(mutex_);
    blocked_ = std::move(blocked);
  }
  standin::Server& Server() { return *server_; }
  std::string Prefix() const { return server_->CheckUrlPrefix(); }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> blocked_;
  std::unique_ptr<standin::Server> server_;
};

// How many rows a table of the store at path holds.
std::int64_t StoredRows(const std::string& path, const std::string& table) {
  store::Database db(path, store::OpenMode::kReadOnly, std::chrono::seconds(5));
  return db.QueryInt("SELECT count(*) FROM " + table);
}

TEST(CliStoreTest, MaxAgeAnswersFromTheStoreAndSaysSo) {
  ScratchDir dir;
  FlippingStandin standin;
  standin.SetBlocked({"b.com"});
  const std::map<std::string, std::string> env = {{"QUORVEL_STORE", dir.Path("v.sqlite")}};
  const std::string pool = "a.com\nb.com\n";
  Outcome first = RunCheck({"-p", standin.Prefix(), "-q"}, {.input = pool, .environment = env});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(standin.Server().RequestCount(), 2);

  // The service has turned over, but the saved verdicts are fresh enough.
  standin.SetBlocked({"a.com"});
  struct Case {
    std::string format, want;
  };
  const Case cases[] = {
      {"plain", "a.com\n"},
      {"tsv", "a.com\tnormal\t\tstore\nb.com\tblocked\t\tstore\n"},
      {"jsonl", R"({"domain":"a.com","verdict":"normal","reason":"","status":null,"ms":0,"source":"store"})" "\n"
                R"({"domain":"b.com","verdict":"blocked","reason":"","status":null,"ms":0,"source":"store"})" "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Outcome outcome =
        RunCheck({"-p", standin.Prefix(), "--max-age", "1h", "--format", c.format}, {.input = pool, .environment = env});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.want);
    EXPECT_THAT(outcome.err, HasSubstr("2 candidates: 1 normal, 1 blocked, 0 failed, 0 unchecked"));
    EXPECT_THAT(outcome.err, HasSubstr("; 2 from the store"));
  }
  EXPECT_EQ(standin.Server().RequestCount(), 2);

  // Too old: asked again, and the new verdicts are what counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Outcome stale = RunCheck({"-p", standin.Prefix(), "--max-age", "1s", "-q"}, {.input = pool, .environment = env});
  EXPECT_EQ(stale.out, "b.com\n");
  EXPECT_EQ(standin.Server().RequestCount(), 4);
  // Without --max-age nothing comes from the store.
  const Outcome plain = RunCheck({"-p", standin.Prefix(), "-q"}, {.input = pool, .environment = env});
  EXPECT_EQ(plain.out, "b.com\n");
  EXPECT_EQ(standin.Server().RequestCount(), 6);
}

TEST(CliStoreTest, ChangesAndHistoryInEachFormat) {
  ScratchDir dir;
  FlippingStandin standin;
  const std::map<std::string, std::string> env = {{"QUORVEL_STORE", dir.Path("v.sqlite")}, {"TZ", "UTC"}};
  const std::string pool = "a.com\nc.cn\nd.net\n";
  // Three runs: all normal; a.com and c.cn blocked; c.cn normal again.
  for (const std::unordered_set<std::string>& blocked :
       {std::unordered_set<std::string>{}, {"a.com", "c.cn"}, {"a.com"}}) {
    standin.SetBlocked(blocked);
    const Outcome run = RunCheck({"-p", standin.Prefix(), "-j", "1", "-q"}, {.input = pool, .environment = env});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  const std::string iso = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+00:00";
  Outcome changes = RunCheck({"--changes"}, {.environment = env});
  EXPECT_EQ(changes.exitCode, 0) << changes.err;
  std::vector<std::string> lines = Lines(changes.out);
  ASSERT_EQ(lines.size(), 3u) << changes.out;
  const char* tails[] = {"\t①号接口\ta.com\tnormal\tblocked\t接口“①号接口”：a.com 由正常变为被封",
                         "\t①号接口\tc.cn\tnormal\tblocked\t接口“①号接口”：c.cn 由正常变为被封",
                         "\t①号接口\tc.cn\tblocked\tnormal\t接口“①号接口”：c.cn 由被封恢复正常"};
  std::vector<std::string> times;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t tab = lines[i].find('\t');
    times.push_back(lines[i].substr(0, tab));
    EXPECT_THAT(times.back(), testing::MatchesRegex(iso));
    EXPECT_EQ(lines[i].substr(tab), tails[i]);
  }
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));  // oldest first

  changes = RunCheck({"--changes", "1h", "--format", "jsonl"}, {.environment = env});
  lines = Lines(changes.out);
  ASSERT_EQ(lines.size(), 3u) << changes.out;
  EXPECT_THAT(lines[2], testing::MatchesRegex(R"(\{"time":")" + iso +
                                             R"(","interface":"①号接口","domain":"c.cn","from":"blocked","to":"normal","text":"接口“①号接口”：c.cn 由被封恢复正常"\})"));
  // A time: from the last change on (a run later than the others); one in
  // the future: none.
  changes = RunCheck({"--changes", times[2]}, {.environment = env});
  EXPECT_EQ(Lines(changes.out).size(), 1u) << changes.out << changes.err;
  changes = RunCheck({"--changes", "2999-01-01T00:00+08:00"}, {.environment = env});
  EXPECT_EQ(changes.out, "");
  EXPECT_EQ(changes.exitCode, 0);

  const Outcome history = RunCheck({"--history", "C.CN", "--format", "jsonl"}, {.environment = env});
  lines = Lines(history.out);
  ASSERT_EQ(lines.size(), 3u) << history.out;
  const char* verdicts[] = {"normal", "blocked", "normal"};  // newest first
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], testing::MatchesRegex(R"(\{"time":")" + iso + R"(","interface":"①号接口","domain":"c.cn","verdict":")" +
                                                verdicts[i] + R"(","reason":"","status":200,"ms":[0-9]+\})"));
  }
  const Outcome plainHistory = RunCheck({"--history", "c.cn"}, {.environment = env});
  lines = Lines(plainHistory.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], testing::MatchesRegex(iso + "\t①号接口\tc\\.cn\tblocked\t\t200\t[0-9]+"));
}

// The resume recipe: a run killed outright, then the same command with
// --max-age asks only what has no verdict yet.
TEST(CliStoreTest, AKilledRunResumesWithoutAskingAgain) {
  ScratchDir dir;
  FlippingStandin standin(std::chrono::milliseconds(20));
  constexpr int kDomains = 200, kParallel = 4;
  std::string pool;
  for (int i = 0; i < kDomains; ++i) pool += "resume" + std::to_string(i) + ".com\n";
  const std::string poolFile = dir.File("pool.txt", pool);
  const std::string store = dir.Path("v.sqlite");
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen("/dev/null", "wb", stdout) || !freopen("/dev/null", "wb", stderr)) _exit(126);
    setenv("QUORVEL_STORE", store.c_str(), 1);
    const std::string prefix = standin.Prefix(), parallel = std::to_string(kParallel);
    execl(QUORVEL_CHECK_PROGRAM, QUORVEL_CHECK_PROGRAM, "-p", prefix.c_str(), "-j", parallel.c_str(),
          poolFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (standin.Server().Received().size() < kDomains / 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::vector<std::string> before = standin.Server().Received();
  ASSERT_LT(before.size(), static_cast<std::size_t>(kDomains));

  const Outcome resumed = RunCheck({"-p", standin.Prefix(), "-j", std::to_string(kParallel), "--max-age", "1d",
                                    "--format", "tsv", poolFile},
                                   {.environment = {{"QUORVEL_STORE", store}}});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(Lines(resumed.out).size(), static_cast<std::size_t>(kDomains));
  std::map<std::string, int> asked;
  for (const std::string& domain : standin.Server().Received()) ++asked[domain];
  EXPECT_EQ(asked.size(), static_cast<std::size_t>(kDomains));
  int twice = 0;
  for (const auto& [domain, times] : asked) twice += times > 1;
  // Those in flight when the kill came, and the few answers settled but not
  // yet written; never the run's earlier answers.
  EXPECT_LE(twice, 2 * kParallel);
  EXPECT_THAT(resumed.err, testing::MatchesRegex(".*; [0-9]+ from the store\n"));
  // Every answer that came back was kept, and none twice beyond those.
  EXPECT_GE(StoredRows(store, "verdicts"), kDomains);
  EXPECT_LE(StoredRows(store, "verdicts"), kDomains + twice);
}

TEST(CliStoreTest, TwoRunsAtOnceRecordEverything) {
  ScratchDir dir;
  FlippingStandin standin(std::chrono::milliseconds(1));
  std::string pool;
  for (int i = 0; i < 300; ++i) pool += "both" + std::to_string(i) + ".com\n";
  const std::map<std::string, std::string> env = {{"QUORVEL_STORE", dir.Path("v.sqlite")}};
  Outcome outcomes[2];
  std::thread other([&] { outcomes[1] = RunCheck({"-p", standin.Prefix(), "-j", "8", "-q"}, {.input = pool, .environment = env}); });
  outcomes[0] = RunCheck({"-p", standin.Prefix(), "-j", "8", "-q"}, {.input = pool, .environment = env});
  other.join();
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(Lines(outcome.out).size(), 300u);
  }
  EXPECT_EQ(StoredRows(dir.Path("v.sqlite"), "verdicts"), 600);
  EXPECT_EQ(StoredRows(dir.Path("v.sqlite"), "domains"), 300);
}

TEST(CliStoreTest, AStoreThatCannotBeUsedNeverStopsTheRun) {
  ScratchDir dir;
  FlippingStandin standin;
  const std::string notAFolder = dir.File("plain", "x");
  const std::string damaged = dir.File("damaged.sqlite", std::string(4096, 'x'));
  struct Case {
    std::string name, store, told;
  };
  const Case cases[] = {
      {"damaged", damaged, "quorvel-check: the verdict store " + damaged + " was damaged"},
      {"unwritable", notAFolder + "/v.sqlite", "quorvel-check: cannot use the verdict store " + notAFolder + "/v.sqlite"},
      {"missing folders are made", dir.Path("new/sub/v.sqlite"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -q keeps the summary out, not what is said about the store.
    const Outcome outcome = RunCheck({"-p", standin.Prefix(), "-q"}, {.input = "a.com\n", .environment = {{"QUORVEL_STORE", c.store}}});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, "a.com\n");
    if (c.told.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_THAT(outcome.err, StartsWith(c.told));
      EXPECT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
    }
  }
  // The damaged file went aside once; the new one is sound.
  const Outcome again = RunCheck({"-p", standin.Prefix(), "-q"}, {.input = "a.com\n", .environment = {{"QUORVEL_STORE", damaged}}});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(StoredRows(damaged, "verdicts"), 2);
  EXPECT_EQ(StoredRows(dir.Path("new/sub/v.sqlite"), "verdicts"), 1);
}

TEST(CliStoreTest, NoStoreLeavesNoTraceAndTheStoresOptionsAreChecked) {
  ScratchDir dir;
  FlippingStandin standin;
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", dir.Path("data")}};
  Outcome outcome = RunCheck({"-p", standin.Prefix(), "--no-store", "-q"}, {.input = "a.com\n", .environment = env});
  EXPECT_EQ(outcome.out, "a.com\n");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("data")));
  outcome = RunCheck({"-p", standin.Prefix(), "-q"}, {.input = "a.com\n", .environment = env});
  EXPECT_TRUE(std::filesystem::exists(dir.Path("data/quorvel/verdicts.sqlite")));

  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--max-age", "12"}, "--max-age needs a duration such as 90s, 30m, 12h or 7d, not '12'"},
      {{"--max-age", "0s"}, "--max-age needs a duration"},
      {{"--max-age", "1h", "--no-store"}, "--max-age needs the verdict store; it does not go with --no-store"},
      {{"--changes", "--no-store"}, "--changes needs the verdict store"},
      {{"--changes", "yesterday"}, "--changes needs a duration such as 12h or 7d, or a time"},
      {{"--changes", "2026-13-01"}, "--changes needs a duration"},
      {{"--history", "a.com", "--changes"}, "--changes and --history do not go together"},
      {{"-n", "--max-age", "1h"}, "--extract-only sends nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    outcome = RunCheck(c.args, {.input = "a.com\n", .environment = env});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_THAT(outcome.err, StartsWith("quorvel-check: " + c.said));
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_EQ(standin.Server().RequestCount(), 2);
}

// A webhook on loopback that keeps what was POSTed and answers as told.
class Webhook {
 public:
  Webhook() {
    standin::ServerOptions options;
    options.handle = [this](const standin::Request& request) {
      std::lock_guard lock(mutex_);
      standin::Reply reply;
      reply.status = up_ ? 200 : 503;
      reply.body = "{}";
      if (request.method == "POST") (up_ ? bodies_ : refused_).push_back(request.body);
      return reply;
    };
    server_ = std::make_unique<standin::Server>(std::move(options));
    std::string error;
    EXPECT_TRUE(server_->Start(&error)) << error;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()) + "/hook"; }
  void SetUp(bool up) {
    std::lock_guard lock(mutex_);
    up_ = up;
  }
  // The bodies answered 2xx, and how many were refused.
  std::vector<std::string> Delivered() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::size_t Refused() {
    std::lock_guard lock(mutex_);
    return refused_.size();
  }

 private:
  std::mutex mutex_;
  bool up_ = true;
  std::vector<std::string> bodies_, refused_;
  std::unique_ptr<standin::Server> server_;
};

TEST(CliStoreTest, AlertsAreDeliveredOnceInOrderAlsoAfterTheWebhookWasDown) {
  ScratchDir dir;
  FlippingStandin standin;
  Webhook hook;
  const std::map<std::string, std::string> env = {{"QUORVEL_STORE", dir.Path("v.sqlite")}, {"TZ", "UTC"}};
  const std::string pool = "a.com\nc.cn\nd.net\n";
  auto run = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args = {"-p", standin.Prefix(), "-j", "1", "-q"};
    args.insert(args.end(), more.begin(), more.end());
    return RunCheck(args, {.input = pool, .environment = env});
  };
  ASSERT_EQ(run({"--notify", hook.Url()}).exitCode, 0);  // the first verdicts: no change
  EXPECT_EQ(hook.Delivered().size() + hook.Refused(), 0u);

  // Two changes while the webhook is down: the first is tried, and both wait.
  standin.SetBlocked({"a.com", "c.cn"});
  hook.SetUp(false);
  Outcome outcome = run({"--notify", hook.Url()});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, "d.net\n");
  EXPECT_THAT(outcome.err, HasSubstr("an alert could not be delivered (" + hook.Url() + ": HTTP 503)"));
  EXPECT_EQ(hook.Refused(), 1u);
  // A run without a target sends nothing and its changes wait for no one.
  standin.SetBlocked({"a.com"});
  outcome = run({});
  EXPECT_EQ(outcome.err, "");

  // Up again, past the first pause: the next run with a target delivers
  // the waiting ones, oldest first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  hook.SetUp(true);
  outcome = run({"--notify", hook.Url()});
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> bodies = hook.Delivered();
  ASSERT_EQ(bodies.size(), 2u);
  const std::string iso = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\+00:00";
  EXPECT_THAT(bodies[0], testing::MatchesRegex(R"(\{"time":")" + iso +
                                              R"(","interface":"①号接口","domain":"a.com","from":"normal","to":"blocked","text":"接口“①号接口”：a.com 由正常变为被封"\})"));
  EXPECT_THAT(bodies[1], HasSubstr(R"("domain":"c.cn","from":"normal","to":"blocked")"));

  // Delivered ones never go again; a new change in a robot's text form.
  standin.SetBlocked({});
  outcome = run({"--notify", hook.Url(), "--notify-format", "wecom"});
  bodies = hook.Delivered();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2], R"({"msgtype":"text","text":{"content":"接口“①号接口”：a.com 由被封恢复正常"}})");
  outcome = run({"--notify", hook.Url()});
  EXPECT_EQ(hook.Delivered().size(), 3u);
}

// quorvel-check running in the background, its standard output read line by
// line as it comes (standard error goes to a file).
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment,
             const std::string& errFile) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (!freopen(errFile.c_str(), "wb", stderr) || !freopen("/dev/null", "rb", stdin)) _exit(126);
      unsetenv("QUORVEL_CHECK_URL_PREFIX");
      setenv("XDG_CONFIG_HOME", "/nonexistent/quorvel-config", 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(QUORVEL_CHECK_PROGRAM)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Background() {
    if (pid_ > 0) Stop(SIGKILL);
    if (out_ >= 0) close(out_);
  }
  // The next line of standard output, without its LF; nullopt when none came within wait.
  std::optional<std::string> Line(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Sends signal and waits: the exit status as RunCheck gives it.
  int Stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

TEST(CliStoreTest, AWatchPrintsAndPostsEveryChangeOnceInOrder) {
  ScratchDir dir;
  FlippingStandin standin;
  Webhook hook;
  hook.SetUp(false);  // down at first: what it misses comes later
  Background watch({"-p", standin.Prefix(), "-j", "2", "-q", "--format", "jsonl", "--watch", "1s", "--notify",
                    hook.Url(), dir.File("pool.txt", "a.com\nb.com\nc.cn\n")},
                   {{"QUORVEL_STORE", dir.Path("v.sqlite")}}, dir.Path("err"));
  // The first round: every candidate, in order.
  for (const char* domain : {"a.com", "b.com", "c.cn"}) {
    const std::optional<std::string> line = watch.Line();
    ASSERT_TRUE(line) << ReadAll(dir.Path("err"));
    EXPECT_THAT(*line, StartsWith(std::string(R"({"domain":")") + domain + R"(","verdict":"normal")"));
  }
  // Each flip shows as one change line, whichever round finds it.
  struct Flip {
    std::unordered_set<std::string> blocked;
    std::string change;
  };
  const Flip flips[] = {
      {{"b.com"}, R"("domain":"b.com","from":"normal","to":"blocked")"},
      {{"b.com", "c.cn"}, R"("domain":"c.cn","from":"normal","to":"blocked")"},
      {{"c.cn"}, R"("domain":"b.com","from":"blocked","to":"normal")"},
  };
  std::vector<std::string> printed;
  for (const Flip& flip : flips) {
    standin.SetBlocked(flip.blocked);
    const std::optional<std::string> line = watch.Line();
    ASSERT_TRUE(line) << ReadAll(dir.Path("err"));
    EXPECT_THAT(*line, HasSubstr(flip.change));
    EXPECT_THAT(*line, StartsWith(R"({"time":")"));
    printed.push_back(*line);
  }
  hook.SetUp(true);
  // The alerts the webhook missed arrive, each once and in order.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (hook.Delivered().size() < printed.size() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A round more, and nothing else is printed or sent.
  EXPECT_FALSE(watch.Line(std::chrono::milliseconds(1500))) << "an unchanged round printed something";
  EXPECT_EQ(watch.Stop(SIGTERM), 130);
  EXPECT_EQ(hook.Delivered(), printed);
  EXPECT_GE(hook.Refused(), 1u);
}

TEST(CliStoreTest, AnInterfacesNotifyTargetKeepsItsKeyHidden) {
  ScratchDir dir;
  FlippingStandin standin;
  Webhook hook;
  const std::string key = "h00k-s3cret";
  const std::string interfaces = dir.File(
      "interfaces.toml", "[[interface]]\nname = \"watched\"\nprefix = \"" + standin.Prefix() + "\"\nnotify = \"" +
                             hook.Url() + "?key=${QUORVEL_HOOK_KEY}\"\nnotify_format = \"feishu\"\n");
  const std::map<std::string, std::string> env = {
      {"QUORVEL_STORE", dir.Path("v.sqlite")}, {"QUORVEL_INTERFACES", interfaces}, {"QUORVEL_HOOK_KEY", key}};
  ASSERT_EQ(RunCheck({"-q"}, {.input = "a.com\n", .environment = env}).exitCode, 0);
  standin.SetBlocked({"a.com"});
  hook.SetUp(false);
  Outcome outcome = RunCheck({"-q"}, {.input = "a.com\n", .environment = env});
  EXPECT_THAT(outcome.err, HasSubstr(hook.Url() + "?key=***: HTTP 503"));
  EXPECT_THAT(outcome.err, testing::Not(HasSubstr(key)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  hook.SetUp(true);
  outcome = RunCheck({"-q"}, {.input = "a.com\n", .environment = env});
  EXPECT_EQ(outcome.err, "");
  ASSERT_EQ(hook.Delivered().size(), 1u);
  EXPECT_EQ(hook.Delivered()[0], R"({"msg_type":"text","content":{"text":"接口“watched”：a.com 由正常变为被封"}})");
  // The key reaches the webhook, and never the store.
  const std::string store = ReadAll(dir.Path("v.sqlite")) + ReadAll(dir.Path("v.sqlite-wal"));
  EXPECT_EQ(store.find(key), std::string::npos);
}

}  // namespace
}  // namespace quorvel
