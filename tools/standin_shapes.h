#pragma once
// The shapes of block-status services the stand-in can take on, each after
// the public documentation of a kind of service people use, for the tests
// and benchmarks of the interfaces file's rules. Every shape decides a
// domain's verdict by the same VerdictRule, so a test knows the truth.
//
//   text            GET /4hq8tvwd/wxcheck?url=D; "域名正常" or "域名被封"
//   json            GET /api/check?domain=D; {"code":200,"data":{"code":0,"msg":"正常"}},
//                   code -1 blocked, code -2 "未知状态" at the first ask of
//                   about one domain in twenty (transient); texts as \uXXXX
//   rate-limit      as text, but past ratePerSecond requests in any second
//                   the answer is a 200 "请求过于频繁，请稍后再试"
//   key-header      as json, needs "Authorization: Bearer <key>"; else 401 "key无效"
//   key-query       GET /api/check?domain=D&key=<key>; else 400 "key无效"
//   not-normal      as text, blocked is "域名不正常"
//   login           every request: a 200 login page ("请先登录")
//   recharge        every request: a 200 "余额不足，请充值"
//   redirect-login  every request: 302 to /login, which is a 200 login page
//   post-json       POST /api/check with {"action":"check","domain":"D"};
//                   {"code":0,"status":"normal"} or "blocked"; GET gets 405

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tools/standin_server.h"

namespace quorvel::standin {

enum class Shape {
  kText, kJson, kRateLimit, kKeyHeader, kKeyQuery, kNotNormal, kLogin, kRecharge, kRedirectLogin, kPostJson
};

// The shape of a name above; nullopt for an unknown one.
std::optional<Shape> ShapeNamed(std::string_view name);
// Every shape's name, comma-separated, for help texts.
std::string ShapeNames();

struct ShapeOptions {
  Shape shape = Shape::kText;
  VerdictRule rule;
  std::string key = "k3y-0f-the-service";  // the API key the key shapes expect
  int ratePerSecond = 10;
  int unknownEvery = 20;                   // json: about one domain in this many is unknown at first
};

// A handler for ServerOptions::handle answering as the shape does.
std::function<Reply(const Request&)> ShapeHandler(const ShapeOptions& options);

// Whether the json shape answers "unknown" at the first ask about domain.
bool FirstAskUnknown(std::string_view domain, int unknownEvery);

}  // namespace quorvel::standin
