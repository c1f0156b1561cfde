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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "check/check_run.h"
#include "check/memory_controls.h"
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
};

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

// Runs quorvel-check with args. The interfaces file is pointed at a path
// that does not exist unless the caller names one, so the user's own setup
// never leaks in.
Outcome RunCheck(const std::vector<std::string>& args, const RunOptions& options = {}) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    unsetenv("QUORVEL_INTERFACES");
    setenv("XDG_CONFIG_HOME", "/nonexistent/quorvel-config", 1);
    unsetenv("QUORVEL_CHECK_URL_PREFIX");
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
  int open = 2;
  while (open > 0) {
    if (holdOutput) {
      int pending = 0;
      // Most of a pipe's 64 KiB (small writes leave part of its pages
      // empty), and time to fill the rest: the program is blocked writing.
      if (ioctl(out[0], FIONREAD, &pending) == 0 && pending >= 40000) {
        // The signal goes to the thread that waits in the write, which a
        // signal to the process might miss.
        const pid_t writer = ThreadWritingTo(child, 1, std::chrono::seconds(5));
        if (writer > 0) {
          ::syscall(SYS_tgkill, child, writer, SIGINT);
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
      {{"-j", "Auto"}, "--parallel"},
      {{"--format", "xml"}, "--format"},
      {{"--progress", "sometimes"}, "--progress"},
      {{"--encoding", "latin1"}, "--encoding"},
      {{"-p", "ftp://127.0.0.1/x?url="}, "--prefix"},
      {{"-p", "http://has blank/?url="}, "--prefix"},
      {{"-n", "--format", "tsv"}, "--extract-only"},
      {{"-n", "--failed", "again.txt"}, "--extract-only"},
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

    // Fed back in while written anew: the file is read before it is emptied.
    const Outcome again = RunCheck({"-p", c.prefix, "-q", "--failed", failedFile, failedFile});
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_EQ(ReadAll(failedFile), "a.com\nb.cn\n");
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

// The retry recipe of the README, "--failed again.txt again.txt", stopped
// before its end: the list it reads stays as it was until a run has asked
// about its domains, and no half-written file is left beside it.
TEST(CliQueryTest, TheFailedFileIsReplacedOnlyWhenTheRunEnds) {
  ScratchDir dir;
  auto server = StartStandin({}, std::chrono::milliseconds(100));
  const std::string dead = "http://127.0.0.1:1/x?url=";
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path(""))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  std::string list;
  for (int i = 0; i < 40; ++i) list += "again" + std::to_string(i) + ".com\n";

  {
    SCOPED_TRACE("Ctrl-C during a long extraction");
    const std::string failedFile = dir.File("again.txt", list);
    // A big pool from standard input after the list: the stop comes once
    // the pool is read, while the candidates are picked out.
    std::string pool;
    for (int i = 0; i < 1'500'000; ++i) pool += "name" + std::to_string(i) + ".com\n";
    const Outcome outcome = RunCheck({"-p", dead, "--failed", failedFile, failedFile, "-"},
                                     {.input = pool, .interruptAfterInput = std::chrono::milliseconds(50)});
    EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
    EXPECT_EQ(ReadAll(failedFile), list);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"again.txt"});
  }
  {
    SCOPED_TRACE("a second Ctrl-C while the results are written ends the program at once");
    // A list long enough that its results fill the pipe they go to, which
    // is not read until both signals are in.
    std::string longList;
    for (int i = 0; i < 8000; ++i) longList += "again" + std::to_string(i) + ".com\n";
    const std::string failedFile = dir.File("again.txt", longList);
    const Outcome outcome = RunCheck({"-p", dead, "--format", "tsv", "--failed", failedFile, failedFile},
                                     {.interruptTwice = true, .interruptWhileOutputBlocked = true});
    EXPECT_EQ(outcome.exitCode, 128 + SIGINT) << outcome.err;
    EXPECT_EQ(ReadAll(failedFile), longList);
    EXPECT_EQ(leftovers(), std::vector<std::string>{"again.txt"});
  }
  {
    SCOPED_TRACE("one Ctrl-C during the queries: the unchecked rest is the new list");
    const std::string failedFile = dir.File("again.txt", list);
    const Outcome outcome = RunCheck({"-p", server->CheckUrlPrefix(), "-j", "1", "--failed", failedFile, failedFile},
                                     {.interruptAfterFirstOutput = true});
    EXPECT_EQ(outcome.exitCode, 130) << outcome.err;
    const std::string again = ReadAll(failedFile);
    EXPECT_FALSE(again.empty());
    EXPECT_LT(again.size(), list.size());
    EXPECT_EQ(list.substr(list.size() - again.size()), again);  // the tail that went unasked
    EXPECT_EQ(leftovers(), std::vector<std::string>{"again.txt"});
  }
  {
    SCOPED_TRACE("a run to its end");
    const std::string failedFile = dir.File("again.txt", list);
    ::chmod(failedFile.c_str(), 0640);
    const Outcome outcome = RunCheck({"-p", dead, "-q", "--failed", failedFile, failedFile});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_EQ(ReadAll(failedFile), list);
    struct stat info {};
    ASSERT_EQ(::stat(failedFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // the list keeps its permissions
    EXPECT_EQ(leftovers(), std::vector<std::string>{"again.txt"});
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

// A signal while the program waits to write to a full pipe neither loses
// the results after it nor counts as an output error.
TEST(CliQueryTest, ASignalDuringABlockedWriteLosesNothing) {
  std::string pool;
  const int count = 8000;  // far more than a pipe holds, in tsv lines
  for (int i = 0; i < count; ++i) pool += "blocked-write-" + std::to_string(i) + ".com\n";
  // Nothing listens there: after a few refusals the rest goes unsent, so
  // every line is ready at once and the writes soon fill the pipe.
  const Outcome outcome = RunCheck({"-p", "http://127.0.0.1:1/x?url=", "--format", "tsv"},
                                   {.input = pool, .interruptWhileOutputBlocked = true});
  EXPECT_NE(outcome.exitCode, 2) << outcome.err;
  EXPECT_THAT(outcome.err, testing::Not(HasSubstr("cannot write"))) << outcome.err;
  const std::vector<std::string> lines = Lines(outcome.out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_THAT(lines[i], StartsWith("blocked-write-" + std::to_string(i) + ".com\t")) << i;
    if (HasFailure()) break;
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
  outcome = RunCheck({"--version"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_THAT(outcome.out, testing::MatchesRegex("quorvel-check [0-9]+\\.[0-9]+.*\n"));
}

}  // namespace
}  // namespace quorvel
