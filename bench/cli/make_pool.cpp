// Writes the check benchmarks' generated pool of N names twice: as code page
// 936 (what the ripgrep pipeline reads) and as UTF-8 (what quorvel-check
// reads by default), both with CR LF line ends.
//
// Usage: cli_make_pool N GBK-FILE UTF8-FILE

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/check/bench_util.h"
#include "text/encoding.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cli_make_pool N GBK-FILE UTF8-FILE\n");
    return 2;
  }
  const std::string pool = quorvel::bench::GeneratePool(std::atoi(argv[1]));
  quorvel::bench::WriteFile(argv[2], pool);
  quorvel::bench::WriteFile(argv[3], quorvel::GbkToUtf8(pool));
  return 0;
}
