/*
 * Answers each lookup of an English message from a Chinese catalogue held in the program's own
 * bytes. The first lookup after installing loads the catalogue, which then stays for the life of
 * the process, and a message without a translation comes back in English.
 */
#include "check/chinese_messages.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "check/messages.h"

namespace quorvel {

// Made from po/zh_CN.po at build time (po/embed.cmake).
extern const unsigned char kChineseCatalogue[];
extern const std::size_t kChineseCatalogueSize;

namespace {

const MessageCatalog& Catalogue() {
  static const MessageCatalog catalogue = [] {
    MessageCatalog loaded;
    loaded.Load(std::string_view(reinterpret_cast<const char*>(kChineseCatalogue), kChineseCatalogueSize));
    return loaded;
  }();
  return catalogue;
}

std::string Chinese(const char* english) {
  const std::string* found = Catalogue().Find(english);
  return found != nullptr ? *found : std::string(english);
}

}  // namespace

void InstallChineseMessages() { SetTranslator(&Chinese); }

}  // namespace quorvel
