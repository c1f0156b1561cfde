/*
 * Holds the process-wide translation hook, fills numbered placeholders, and parses a compiled
 * gettext catalogue into a sorted map. Tr and Fill are independent steps: a caller translates the
 * pattern first and then fills it, so the placeholders are those of the translated text.
 * MessageCatalog shares no state with the hook; Load must succeed before Find can return anything.
 */
#include "check/messages.h"

#include <atomic>

namespace quorvel {
namespace {

std::atomic<Translator> translator{nullptr};

}  // namespace

void SetTranslator(Translator hook) { translator.store(hook); }

std::string Tr(const char* english) {
  // One load serves both the null test and the call, so a concurrent SetTranslator cannot swap in
  // null between them.
  const Translator hook = translator.load();
  return hook != nullptr ? hook(english) : std::string(english);
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Values are appended to out and never rescanned, so a "{1}" inside a value stays literal.
    // With values "a" and "b", "{2}-{1}" gives "b-a".
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (index < values.size()) {
        out += *(values.begin() + index);
        i += 2;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

bool MessageCatalog::Load(std::string_view bytes) {
  entries_.clear();
  if (bytes.size() < 28) return false;
  auto word = [&](std::size_t at, bool swapped) -> std::uint32_t {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return swapped ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
                   : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
  };
  bool swapped = false;
  if (word(0, false) != 0x950412deu) {
    if (word(0, true) != 0x950412deu) return false;
    swapped = true;
  }
  // Widened to 64 bits before the arithmetic: a count of 0x20000000 times 8 would wrap to 0 in 32
  // bits and pass the bounds check.
  const std::uint64_t count = word(8, swapped), originals = word(12, swapped), translations = word(16, swapped);
  if (originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size()) return false;
  auto piece = [&](std::uint64_t table, std::uint64_t n, std::string_view* out) {
    const std::uint64_t length = word(static_cast<std::size_t>(table + n * 8), swapped);
    const std::uint64_t offset = word(static_cast<std::size_t>(table + n * 8 + 4), swapped);
    if (offset + length > bytes.size()) return false;
    *out = bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return true;
  };
  for (std::uint64_t n = 0; n < count; ++n) {
    std::string_view english, translated;
    if (!piece(originals, n, &english) || !piece(translations, n, &translated)) {
      entries_.clear();
      return false;
    }
    // The header (empty msgid) and plural forms (a NUL inside) are not used.
    if (english.empty() || translated.empty() || english.find('\0') != std::string_view::npos) continue;
    // Copies both texts, so bytes need not outlive Load; for a duplicate msgid the first entry
    // stays.
    entries_.emplace(std::string(english), std::string(translated));
  }
  return true;
}

const std::string* MessageCatalog::Find(std::string_view english) const {
  const auto found = entries_.find(english);
  return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace quorvel
