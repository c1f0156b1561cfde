/*
 * Builds a reproducible list of made-up domain names, one per CR LF line, in code page 936. One
 * generator with a fixed seed runs through the whole build: each line joins scheme, subdomain,
 * label, suffix and path by percentage rolls, and may then change its case. Every draw moves the
 * shared state, so adding, removing or reordering one can change all the names after it.
 */
#include "bench/match/domain_pool.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "text/encoding.h"

namespace quorvel {
namespace {

// splitmix64: small, and the same on every standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  bool Percent(int p) { return Below(100) < p; }

 private:
  std::uint64_t state_;
};

struct Weighted {
  std::string_view value;
  int weight;
};

// Weights are shares of the table's own sum, which must be above zero because Below divides by it.
// The roll is 0 to total - 1, and each weight is taken off until the rest fits: in kSuffixes a
// roll of 40 passes .com (40 - 34 = 6) and lands on .cn, as 6 < 14.
std::string_view Pick(Random& random, const std::vector<Weighted>& table) {
  int total = 0;
  for (const Weighted& w : table) total += w.weight;
  int roll = random.Below(total);
  for (const Weighted& w : table) {
    if (roll < w.weight) return w.value;
    roll -= w.weight;
  }
  return table.back().value;
}

void AppendLabel(Random& random, Text* out) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  const int length = 3 + random.Below(12);
  // From 1 to length - 2, so the hyphen is neither first nor last; a length of 3 leaves just index
  // 1. The -1 matches no index.
  const int hyphenAt = random.Percent(6) ? 1 + random.Below(length - 2) : -1;
  for (int i = 0; i < length; ++i) {
    // Letters far more often than digits, as in real names.
    out->push_back(i == hyphenAt ? '-' : kLetters[random.Percent(85) ? random.Below(26) : random.Below(36)]);
  }
}

}  // namespace

Text MakeDomainPool(int count) {
  static const std::vector<Weighted> kSuffixes = {
      {".com", 34}, {".cn", 14}, {".com.cn", 8}, {".net", 10}, {".top", 7}, {".fun", 5},
      {".org", 6},  {".xyz", 4}, {".cc", 3},     {".info", 2}, {".vip", 2}, {".shop", 2},
      {".net.cn", 2}, {".co", 1},
  };
  static const std::vector<Weighted> kSubdomains = {
      {"www.", 10}, {"m.", 3}, {"mail.", 1}, {"blog.", 1}, {"shop.", 1}, {"api.", 1}, {"bbs.", 1},
  };
  static const std::vector<Text> kChineseWords = [] {
    std::vector<Text> words;
    for (std::u8string_view w : {u8"中国", u8"北京", u8"上海", u8"广州", u8"深圳", u8"网络",
                               u8"科技", u8"商城", u8"在线", u8"游戏", u8"娱乐", u8"新闻",
                               u8"视频", u8"音乐", u8"教育", u8"旅游", u8"汽车", u8"房产"}) {
      words.push_back(Gbk(w));
    }
    return words;
  }();

  Random random(20240611);
  Text pool;
  pool.reserve(static_cast<std::size_t>(count) * 17);
  for (int line = 0; line < count; ++line) {
    Text name;
    if (random.Percent(3)) name += random.Percent(50) ? "http://" : "https://";
    if (random.Percent(15)) name += Pick(random, kSubdomains);
    if (random.Percent(4)) {
      // A Chinese name, sometimes with an ASCII tail.
      for (int n = 1 + random.Below(2); n > 0; --n) name += kChineseWords[random.Below(18)];
      if (random.Percent(30)) AppendLabel(random, &name);
    } else {
      AppendLabel(random, &name);
    }
    name += Pick(random, kSuffixes);
    if (random.Percent(2)) name += "/index.html";
    if (random.Percent(3)) {
      name = ToUpper(name);
    } else if (random.Percent(3) && !name.empty()) {
      // Rolled when the whole name was not upper-cased, so it takes 3% of the other 97%.
      name[0] = static_cast<char>(ToUpper(name.substr(0, 1))[0]);
    }
    pool += name;
    pool += "\r\n";
  }
  return pool;
}

}  // namespace quorvel
