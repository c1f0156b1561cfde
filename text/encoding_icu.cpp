// Code-page conversion through ICU, where the system has no such functions
// of its own.
#include "text/encoding.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace quorvel {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterHandle = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's names for the code pages we may meet. 936 is the desktop flavour of
// GBK (windows-936), whose table differs from plain GBK in a few places.
std::string IcuName(int codePage) {
  switch (codePage) {
    case kCodePageGbk: return "windows-936";
    case kCodePageUtf8: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    default: return "windows-" + std::to_string(codePage);
  }
}

// Opening a converter costs far more than a short conversion, so each thread
// keeps the ones it has used. Returns nullptr for a code page ICU lacks.
UConverter* ConverterFor(int codePage) {
  if (codePage == kCodePageSystem) codePage = SystemCodePage();
  thread_local std::map<int, ConverterHandle> cache;
  auto found = cache.find(codePage);
  if (found != cache.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  ConverterHandle converter(ucnv_open(IcuName(codePage).c_str(), &status));
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    converter.reset(ucnv_open(("cp" + std::to_string(codePage)).c_str(), &status));
    if (U_FAILURE(status)) converter.reset();
  }
  if (converter && codePage != kCodePageUtf8) {
    // What a code page cannot encode becomes "?"; what does not decode
    // becomes U+FFFD (ICU's default for decoding). UTF-8 can encode U+FFFD
    // itself, so a lone surrogate keeps ICU's default there.
    status = U_ZERO_ERROR;
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
  }
  return cache.emplace(codePage, std::move(converter)).first->second.get();
}

}  // namespace

std::u16string DecodeToUtf16(std::string_view text, int codePage) {
  std::u16string units;
  if (text.empty()) return units;
  UConverter* converter = ConverterFor(codePage);
  if (converter == nullptr) return units;
  // Every code page we use turns each byte into at most one UTF-16 unit.
  units.resize(text.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), text.data(),
                            static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    units.resize(static_cast<std::size_t>(n) + 1);
    status = U_ZERO_ERROR;
    n = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()), text.data(),
                      static_cast<int32_t>(text.size()), &status);
  }
  units.resize(U_FAILURE(status) ? 0 : static_cast<std::size_t>(n));
  return units;
}

Text EncodeFromUtf16(std::u16string_view units, int codePage) {
  Text out;
  if (units.empty()) return out;
  UConverter* converter = ConverterFor(codePage);
  if (converter == nullptr) return out;
  out.resize(UCNV_GET_MAX_BYTES_FOR_STRING(units.size(), ucnv_getMaxCharSize(converter)));
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                              units.data(), static_cast<int32_t>(units.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n) + 1);
    status = U_ZERO_ERROR;
    n = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), units.data(),
                        static_cast<int32_t>(units.size()), &status);
  }
  out.resize(U_FAILURE(status) ? 0 : static_cast<std::size_t>(n));
  return out;
}

Text Utf8ToGbk(std::string_view utf8) {
  // The same as WideToText(TextToWide(utf8), 936), but one ICU call converts
  // straight from UTF-8 through a small pivot buffer instead of building the
  // whole UTF-16 text. The UTF-16 side would end at the first zero unit, and
  // only a NUL byte decodes to one, so the input ends at the first NUL.
  Text out;
  if (utf8.empty()) return out;
  if (const void* nul = std::memchr(utf8.data(), 0, utf8.size())) {
    utf8 = utf8.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - utf8.data()));
    if (utf8.empty()) return out;
  }
  UConverter* source = ConverterFor(kCodePageUtf8);
  UConverter* target = ConverterFor(kCodePageGbk);
  if (source == nullptr || target == nullptr) return out;
  // Code page 936 never needs more bytes than UTF-8 for the same text: one
  // byte for ASCII, at most two for what UTF-8 writes in two to four, and one
  // "?" for each malformed sequence.
  out.resize(utf8.size());
  UChar pivot[4096];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  char* write = out.data();
  const char* read = utf8.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(target, source, &write, out.data() + out.size(), &read, utf8.data() + utf8.size(),
                 pivot, &pivotSource, &pivotTarget, pivot + std::size(pivot), true, true, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // Not expected; the two-step road sizes its buffers itself.
    return EncodeFromUtf16(DecodeToUtf16(utf8, kCodePageUtf8), kCodePageGbk);
  }
  out.resize(U_FAILURE(status) ? 0 : static_cast<std::size_t>(write - out.data()));
  return out;
}

}  // namespace quorvel
