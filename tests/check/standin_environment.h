#pragma once
// One in-process stand-in of the block-status service per test program,
// started before the first test and set as the check URL prefix (which is
// read once per process). Tests change its answers through SetAnswer.

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "check/status_query.h"
#include "platform/platform.h"
#include "tools/standin_server.h"

namespace quorvel {

class StandinEnvironment : public testing::Environment {
 public:
  using Answer = std::function<std::string(const std::string& domain)>;

  static StandinEnvironment& Get() {
    static StandinEnvironment* environment = [] {
      auto* made = new StandinEnvironment;
      testing::AddGlobalTestEnvironment(made);  // gtest owns it from here
      return made;
    }();
    return *environment;
  }

  void SetUp() override {
    standin::ServerOptions options;
    options.answer = [this](const std::string& domain) {
      std::lock_guard lock(mutex_);
      return answer_(domain);
    };
    server_ = std::make_unique<standin::Server>(std::move(options));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    const std::string prefix = server_->CheckUrlPrefix();
    platform::SetEnvironment(kCheckUrlPrefixVariable, prefix);
    ASSERT_EQ(CheckUrlPrefix(), prefix) << "the prefix was read before the stand-in started";
  }
  void TearDown() override { server_.reset(); }

  standin::Server& Server() { return *server_; }

  // Answers every later request with answer(domain); a null answer restores
  // the stand-in's own verdicts with blockEvery 0 (everything normal).
  void SetAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer ? std::move(answer) : DefaultAnswer();
  }

  // Normal for every domain except those listed.
  static Answer BlockOnly(std::initializer_list<std::string> blocked) {
    standin::VerdictRule rule{.blocked = {blocked.begin(), blocked.end()}, .blockEvery = 0};
    return [rule](const std::string& domain) {
      return standin::VerdictBody(!rule.IsBlocked(domain));
    };
  }

 private:
  static Answer DefaultAnswer() { return BlockOnly({}); }

  std::mutex mutex_;
  Answer answer_ = DefaultAnswer();
  std::unique_ptr<standin::Server> server_;
};

}  // namespace quorvel
