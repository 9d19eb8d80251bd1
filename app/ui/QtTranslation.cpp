// SPDX-License-Identifier: GPL-2.0-or-later
#include "QtTranslation.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace borvista {

bool installQtTranslation(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  // German whatever the locale: every text of the program's own is German, and Qt's context
  // menus and buttons stand beside them.
  if (!translator->load(QLocale(QLocale::German, QLocale::Germany), "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace borvista
