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
      if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
    } else {
      out.append(QChar(unit));
    }
  }
  return out;
}

Text GbkFromWidget(const QString& text) {
  std::u16string units;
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

}  // namespace quorvel
