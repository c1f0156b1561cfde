#pragma once
// What the check library and the programs say to a user (the faults of a
// service setting, the command line's talk) is written in English and
// handed through one translation hook, so each program speaks its user's
// language: quorvel-check through gettext and the user's locale, the window
// always in Chinese, from the same catalogue (po/zh_CN.po). A text without
// a translation stays English.
//
// Texts are marked Tr("...") so xgettext finds them; values go into {1},
// {2}, ... of the translated text, so a translation may reorder them.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace quorvel {

// The gettext text domain, the catalogue's file name without ".mo".
inline constexpr const char* kTextDomain = "quorvel";

using Translator = std::string (*)(const char* english);
// Sets the hook for the whole process; nullptr leaves texts in English.
void SetTranslator(Translator translator);
// english translated by the hook; english itself without one.
std::string Tr(const char* english);

// pattern with {1} to {9} replaced by the values in order; a placeholder
// without a value, and any other brace, stays as it is.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// The translations of a compiled gettext catalogue (a .mo file), for a
// program that reads one itself instead of through the C library's gettext.
class MessageCatalog {
 public:
  // Reads the catalogue's bytes (either byte order); false, leaving the
  // catalogue empty, when they are not one.
  bool Load(std::string_view bytes);
  // The translation of english; nullptr when there is none (or it is empty).
  const std::string* Find(std::string_view english) const;
  std::size_t Size() const { return entries_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace quorvel
