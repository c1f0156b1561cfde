#pragma once
// Qt's own texts (context menus of the text boxes, message-box buttons) in
// the window's one language, Chinese, whatever the user's locale.

namespace quorvel {

// Installs Qt's zh_CN translations (qtbase_zh_CN.qm in Qt's translations
// folder, QLibraryInfo::TranslationsPath, or in the program's resources where
// Qt is linked in) into the running QApplication.
// Returns false, and changes nothing, when the file is missing or unreadable:
// Qt then keeps its English texts. Call once, after QApplication is built.
bool InstallQtTranslations();

}  // namespace quorvel
