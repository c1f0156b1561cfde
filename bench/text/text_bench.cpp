// Throughput of the text primitives next to the plain routine each one is
// built on or competes with, over the same input in the same run. Ours keep
// the character-aware walk and the exact edge rules; the baselines do not.
#include <unicode/ucnv.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "text/encoding.h"
#include "text/text.h"

namespace quorvel {
namespace {

constexpr std::size_t kTextBytes = 20u << 20;
constexpr int kMapKeys = 1000000;

// A random domain name of the kind a pool holds.
std::string Domain(std::mt19937& rng) {
  static const char* const kSuffixes[] = {".com", ".cn", ".fun", ".top", ".net", ".com.cn"};
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
  std::string out;
  const int labels = 1 + static_cast<int>(rng() % 2);
  for (int l = 0; l < labels; ++l) {
    if (l > 0) out += '.';
    const int n = 3 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) out += kLetters[rng() % 36];  // no '-' at the edges
  }
  return out + kSuffixes[rng() % 6];
}

// About 20 MB of what a user pastes: mostly domain lines ending in CR LF,
// now and then a note in Chinese, in code page 936.
const std::string& PoolText() {
  // Built once, on first use, and shared by later callers. The output of mt19937 is fixed by the
  // standard and is reduced with %, not with a library distribution, so the same text comes out on
  // every run.
  static const std::string text = [] {
    std::mt19937 rng(1);
    const std::string notes[] = {Gbk(u8"域名正常"), Gbk(u8"备用站点，请勿删除"),
                                 Gbk(u8"测试 二号线路"), Gbk(u8"已拦截（待复查）")};
    std::string out;
    // The loop stops at the first line that reaches kTextBytes. A line is at most 57 bytes (an
    // 18-byte note and a space, a 36-byte domain, CR LF), so the 256 spare bytes prevent a
    // reallocation.
    out.reserve(kTextBytes + 256);
    while (out.size() < kTextBytes) {
      if (rng() % 10 == 0) out += notes[rng() % 4] + " ";
      out += Domain(rng);
      out += "\r\n";
    }
    return out;
  }();
  return text;
}

// The pool with one marked line near its end, the only place "needle" occurs.
const std::string& PoolWithHit() {
  static const std::string text = [] {
    std::string out = PoolText();
    // Starts 1% before the end, about 200 KB, then moves past the next CR LF, so the insertion
    // lands on a line start and splits neither a name nor a two-byte character. A search from the
    // front passes about 99% of the text before the hit.
    std::size_t at = out.size() - out.size() / 100;
    at = out.find("\r\n", at) + 2;
    out.insert(at, Gbk(u8"目标 ") + "needle-hit.com.cn\r\n");
    return out;
  }();
  return text;
}

constexpr std::string_view kSought = "needle-hit.com";

// UTF-8 as the status service answers: Chinese prose and markup with ASCII.
const std::string& Utf8Page() {
  static const std::string text = [] {
    std::mt19937 rng(2);
    const char8_t* const pieces[] = {
        u8"<div class=\"result\">", u8"域名正常", u8"该网址已被拦截，请谨慎访问。",
        u8"</div>\r\n", u8"检测时间：2024-06-11 10:20:30", u8"微信内访问状态：",
        u8"{\"code\":200,\"msg\":\"ok\"}", u8"由于多名用户投诉，", u8" "};
    std::string out;
    out.reserve(kTextBytes + 256);
    while (out.size() < kTextBytes) {
      const char8_t* p = pieces[rng() % 9];
      out.append(reinterpret_cast<const char*>(p));
      if (rng() % 4 == 0) out += Domain(rng);
    }
    return out;
  }();
  return text;
}

// The keys are distinct, since each i gives its own multiple of 7919, so the inserts meet no
// duplicate. The product is taken in long long because the last one, 999999 * 7919 = 7918992081,
// does not fit in 32 bits.
const std::vector<std::string>& MapKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    out.reserve(kMapKeys);
    for (int i = 0; i < kMapKeys; ++i) out.push_back(std::to_string(static_cast<long long>(i) * 7919) + "-site.com");
    return out;
  }();
  return keys;
}

std::int64_t KeyBytes() {
  std::int64_t n = 0;
  for (const std::string& k : MapKeys()) n += static_cast<std::int64_t>(k.size());
  return n;
}

// ---- FindText -----------------------------------------------------------------

void BM_FindText(benchmark::State& state) {
  // Fetched before the loop, so building the text on first use is not timed.
  const std::string& text = PoolWithHit();
  for (auto _ : state) benchmark::DoNotOptimize(FindText(text, kSought));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FindText)->Unit(benchmark::kMillisecond);

void BM_FindText_Baseline_StringViewFind(benchmark::State& state) {
  const std::string_view text = PoolWithHit();
  for (auto _ : state) benchmark::DoNotOptimize(text.find(kSought));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FindText_Baseline_StringViewFind)->Unit(benchmark::kMillisecond);

// ---- SplitText ----------------------------------------------------------------

void BM_SplitText(benchmark::State& state) {
  const std::string& text = PoolText();
  for (auto _ : state) {
    // The list is destroyed inside the loop body, so its release is timed along with the split;
    // the same holds for the baseline's vector.
    TextList lines = SplitText(text, "\r\n");
    benchmark::DoNotOptimize(lines.Count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SplitText)->Unit(benchmark::kMillisecond);

// memchr jumps from one '\r' to the next, and one followed by '\n' ends a piece; member marks
// where the piece began, p where the search goes on. "a\rb\r\nc" gives "a\rb" and "c". Searching
// by bytes is enough, as '\r' cannot be the second byte of a code page 936 character.
void BM_SplitText_Baseline_Memchr(benchmark::State& state) {
  const std::string& text = PoolText();
  for (auto _ : state) {
    std::vector<std::string> lines;
    const char* p = text.data();
    const char* end = p + text.size();
    const char* member = p;
    while (p < end) {
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
      // A '\r' in the last byte has no successor to test; stopping here keeps cr[1] inside the
      // text and leaves that '\r' in the final piece.
      if (cr == nullptr || cr + 1 >= end) break;
      if (cr[1] == '\n') {
        lines.emplace_back(member, cr);
        member = cr + 2;
      }
      p = cr + 1;
    }
    // Adds what follows the last CR LF; a text ending in CR LF gets no empty last piece.
    if (member < end) lines.emplace_back(member, end);
    benchmark::DoNotOptimize(lines.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SplitText_Baseline_Memchr)->Unit(benchmark::kMillisecond);

// ---- TextMap ------------------------------------------------------------------

void BM_TextMapInsert(benchmark::State& state) {
  const std::vector<std::string>& keys = MapKeys();
  for (auto _ : state) {
    TextMap map;
    for (const std::string& k : keys) benchmark::DoNotOptimize(map.Insert(k, 0.0));
  }
  // KeyBytes walks all the keys, so it is called after the timed loop.
  state.SetBytesProcessed(state.iterations() * KeyBytes());
  state.SetItemsProcessed(state.iterations() * kMapKeys);
}
BENCHMARK(BM_TextMapInsert)->Unit(benchmark::kMillisecond);

void BM_TextMapInsert_Baseline_UnorderedSet(benchmark::State& state) {
  const std::vector<std::string>& keys = MapKeys();
  for (auto _ : state) {
    // A new set each round, so growth from empty and the release are timed with the inserts.
    std::unordered_set<std::string> set;
    for (const std::string& k : keys) benchmark::DoNotOptimize(set.insert(k).second);
  }
  state.SetBytesProcessed(state.iterations() * KeyBytes());
  state.SetItemsProcessed(state.iterations() * kMapKeys);
}
BENCHMARK(BM_TextMapInsert_Baseline_UnorderedSet)->Unit(benchmark::kMillisecond);

// ---- Utf8ToGbk ----------------------------------------------------------------

void BM_Utf8ToGbk(benchmark::State& state) {
  const std::string& page = Utf8Page();
  for (auto _ : state) {
    Text gbk = Utf8ToGbk(page);
    benchmark::DoNotOptimize(gbk.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_Utf8ToGbk)->Unit(benchmark::kMillisecond);

// The converters opened once, then the two ICU calls into buffers that are
// large enough from the start.
void BM_Utf8ToGbk_Baseline_IcuCalls(benchmark::State& state) {
  const std::string& page = Utf8Page();
  UErrorCode status = U_ZERO_ERROR;
  UConverter* utf8 = ucnv_open("UTF-8", &status);
  UConverter* gbk = ucnv_open("windows-936", &status);
  for (auto _ : state) {
    // UTF-8 gives no more UTF-16 units than it has bytes (four bytes give two units), and one more
    // is for the terminator. Plain new leaves the buffer uninitialised, where std::make_unique
    // would spend time clearing it.
    std::unique_ptr<UChar[]> units(new UChar[page.size() + 1]);
    // ICU calls return at once when status already holds a failure, so each round starts from a
    // fresh one.
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(utf8, units.get(), static_cast<int32_t>(page.size() + 1),
                                    page.data(), static_cast<int32_t>(page.size()), &status);
    // Code page 936 needs at most two bytes per UTF-16 unit: 10 units take up to 20 bytes, and the
    // terminator a 21st.
    std::unique_ptr<char[]> out(new char[2 * static_cast<std::size_t>(n) + 1]);
    const int32_t m = ucnv_fromUChars(gbk, out.get(), 2 * n + 1, units.get(), n, &status);
    benchmark::DoNotOptimize(out.get());
    benchmark::DoNotOptimize(m);
  }
  // Tests the last round's status, which both conversions share, so a failure in the first is
  // still seen here. ICU warnings do not count as failures.
  if (U_FAILURE(status)) state.SkipWithError(u_errorName(status));
  ucnv_close(utf8);
  ucnv_close(gbk);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_Utf8ToGbk_Baseline_IcuCalls)->Unit(benchmark::kMillisecond);

// ICU's one-call conversion, which opens both converters on every call.
void BM_Utf8ToGbk_Baseline_UcnvConvert(benchmark::State& state) {
  const std::string& page = Utf8Page();
  UErrorCode status = U_ZERO_ERROR;
  for (auto _ : state) {
    // The input size is enough for this page: ASCII stays at one byte and a Chinese character goes
    // from three bytes to two. The extra byte is for the terminator.
    std::unique_ptr<char[]> out(new char[page.size() + 1]);
    status = U_ZERO_ERROR;
    const int32_t m = ucnv_convert("windows-936", "UTF-8", out.get(), static_cast<int32_t>(page.size() + 1),
                                   page.data(), static_cast<int32_t>(page.size()), &status);
    benchmark::DoNotOptimize(out.get());
    benchmark::DoNotOptimize(m);
  }
  if (U_FAILURE(status)) state.SkipWithError(u_errorName(status));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_Utf8ToGbk_Baseline_UcnvConvert)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel
