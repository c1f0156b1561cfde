#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace quorvel {

bool InstallQtTranslations() {
  // Owned by the application, so it lives as long as the texts are used.
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  // A program with Qt linked in (the Windows build) has no translations
  // folder; it carries Qt's file in its resources instead.
  const bool loaded =
      translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QStringLiteral(":/quorvel/translations"));
  if (!loaded || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  return true;
}

}  // namespace quorvel
