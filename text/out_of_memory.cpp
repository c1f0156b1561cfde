// The program's allocation routines: like the standard ones, except that
// running out of memory is the fatal "分配 N 字节内存失败!" report naming the
// number of bytes asked for, rather than an exception nobody catches.
// A program that defines its own (a test that simulates exhaustion) keeps
// its own: the linker takes this file only when nothing else defined them.

#include <cstdlib>
#include <new>

#include "text/fatal.h"

namespace {
void* AllocateOrDie(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) quorvel::FatalOutOfMemory(n);
  return p;
}
void* AllocateOrNull(std::size_t n) noexcept { return std::malloc(n == 0 ? 1 : n); }
}  // namespace

void* operator new(std::size_t n) { return AllocateOrDie(n); }
void* operator new[](std::size_t n) { return AllocateOrDie(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
