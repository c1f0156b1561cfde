#pragma once
// Where texts cross between the code page 936 world of the check run and the
// UTF-16 world of the widgets. Inside a widget a line break is one "\n"; on
// our side it is CR LF.

#include <string_view>

#include <QString>

#include "text/text.h"

namespace quorvel {

// Code page 936 bytes as a QString. CR LF, a lone CR and a lone LF each become
// one "\n" (an edit box has a single kind of line break). Bytes that do not
// decode become U+FFFD.
QString WidgetText(std::string_view gbk);

// A widget's text as code page 936 with CR LF line breaks. Characters without
// a code page 936 form become "?".
Text GbkFromWidget(const QString& text);

// Text that comes in from outside (a paste, a drop) as code page 936 with
// CR LF line breaks, in one pass: CR LF, a lone CR, a lone LF and the
// Unicode line and paragraph separators each become one CR LF, as the
// document takes them; characters without a code page 936 form become "?".
Text PastedGbk(const QString& text);

// A UTF-8 literal of our own (a control name, a caption) as a QString.
inline QString Utf8Widget(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace quorvel
