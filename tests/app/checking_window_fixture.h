#pragma once
// The window wired as the program wires it (a click runs the check with the
// program's matcher; waiting for the service keeps the window painting),
// asking a local stand-in for the block-status service. One stand-in for the
// whole suite: the program reads the service address once per process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "app/program.h"
#include "check/check_run.h"
#include "tests/app/window_fixture.h"
#include "tools/standin_server.h"
#include "web/fetch.h"

namespace quorvel {

class CheckingWindowTest : public WindowTest {
 protected:
  // For a suite's SetUpTestSuite.
  static void StartStandIn(standin::ServerOptions options) {
    server_ = new standin::Server(std::move(options));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    setenv("QUORVEL_CHECK_URL_PREFIX", server_->CheckUrlPrefix().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    WindowTest::SetUp();
    InitGlobals();
    window_.SetStartHandler([](Controls& controls) { OnStartClicked(controls, *GlobalMatcher); });
    SetFetchWaitHook([this] { window_.Pump(); });
  }
  void TearDown() override {
    SetFetchWaitHook({});
    ReleaseGlobals();
  }

  static inline standin::Server* server_ = nullptr;
};

}  // namespace quorvel
