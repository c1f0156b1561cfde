/*
 * Converts between bytes and widget text by way of UTF-16, changing line breaks on the way.
 * WidgetText decodes first and then folds the breaks, GbkFromWidget expands them before encoding
 * everything in one call, and PastedGbk encodes piece by piece straight into its result.
 */
#include "app/window_text.h"

#include <string>

#include "text/encoding.h"

namespace quorvel {

QString WidgetText(std::string_view gbk) {
  const std::u16string units = DecodeToUtf16(gbk, kCodePageGbk);
  QString out;
  out.reserve(static_cast<qsizetype>(units.size()));
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit == u'\r') {
      out.append(QChar(u'\n'));
      // Skips the LF of a pair, so "a\r\n\rb" gives two breaks, not three; a lone LF is copied
      // below.
      if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
    } else {
      out.append(QChar(unit));
    }
  }
  return out;
}

Text GbkFromWidget(const QString& text) {
  std::u16string units;
  // The extra eighth leaves room for the added CRs when lines average eight units or more, break
  // included.
  units.reserve(static_cast<std::size_t>(text.size()) + static_cast<std::size_t>(text.size()) / 8);
  for (const QChar ch : text) {
    // The document may hand back its own paragraph and line separators.
    const char16_t unit = ch.unicode();
    if (unit == u'\n' || unit == 0x2029 || unit == 0x2028) {
      units.push_back(u'\r');
      units.push_back(u'\n');
    } else {
      units.push_back(unit);
    }
  }
  return EncodeFromUtf16(units, kCodePageGbk);
}

Text PastedGbk(const QString& text) {
  // Pools are mostly ASCII: those units go straight to bytes, and only the
  // runs between them take the converter.
  Text out;
  out.reserve(static_cast<std::size_t>(text.size()) + static_cast<std::size_t>(text.size()) / 16);
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  const std::size_t size = static_cast<std::size_t>(text.size());
  std::size_t i = 0;
  while (i < size) {
    const char16_t unit = units[i];
    if (unit == u'\r' || unit == u'\n' || unit == 0x2028 || unit == 0x2029) {
      out.append("\r\n");
      i += unit == u'\r' && i + 1 < size && units[i + 1] == u'\n' ? 2 : 1;
    } else if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      ++i;
    } else {
      // The run stops only at ASCII or a separator, so both halves of a surrogate pair reach the
      // converter together.
      std::size_t end = i + 1;
      while (end < size && units[end] >= 0x80 && units[end] != 0x2028 && units[end] != 0x2029) ++end;
      out.append(EncodeFromUtf16(std::u16string_view(units + i, end - i), kCodePageGbk));
      i = end;
    }
  }
  return out;
}

}  // namespace quorvel
