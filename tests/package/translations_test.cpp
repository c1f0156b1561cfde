// Qt's own texts in the window's language: with Qt's Chinese translations
// installed, a message-box button and the context menu of a text box read in
// Chinese. Skipped where the translations are not installed (the program
// then keeps Qt's English texts; there is nothing to see).

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include "app/translations.h"

namespace {

bool TranslationsInstalled() {
  return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).exists(QStringLiteral("qtbase_zh_CN.qm"));
}

TEST(QtTranslationsTest, StandardTextsReadInChinese) {
  if (!TranslationsInstalled()) GTEST_SKIP() << "qtbase_zh_CN.qm is not installed (Debian qt6-translations-l10n)";
  ASSERT_TRUE(quorvel::InstallQtTranslations());

  QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("x"), QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Ok)->text().toStdString(), "确定");

  QPlainTextEdit edit;
  edit.setPlainText(QStringLiteral("example.com"));
  edit.selectAll();
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts.append(action->text());
  }
  SCOPED_TRACE(texts.join(QLatin1Char('|')).toStdString());
  // "Copy" and "Select All" as Qt's Chinese catalogue words them; the shortcut
  // may follow after a tab.
  const auto has = [&texts](const QString& start) {
    return std::any_of(texts.cbegin(), texts.cend(), [&](const QString& t) { return t.startsWith(start); });
  };
  EXPECT_TRUE(has(QStringLiteral("复制(&C)")));
  EXPECT_TRUE(has(QStringLiteral("全选")));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
