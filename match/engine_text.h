#pragma once
// Texts on their way into and out of the regular-expression engine: the
// system code page on our side, UTF-16 on the engine's. The results are
// those of DecodeToUtf16 / EncodeFromUtf16 with the system code page; for
// the ASCII-compatible code pages the ASCII stretches are copied directly,
// which is what makes large subjects and many small matches cheap.

#include <string>
#include <string_view>

#include "text/text.h"

namespace quorvel {

// When surrogates is given, it is set to whether the result holds any UTF-16
// surrogate unit (paired or not), which spares the caller a pass over a
// long result.
std::u16string ToEngineText(std::string_view text, bool* surrogates = nullptr);
Text FromEngineText(std::u16string_view units);

}  // namespace quorvel
