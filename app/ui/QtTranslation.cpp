// SPDX-License-Identifier: GPL-2.0-or-later
#include "QtTranslation.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace borvista {

bool installQtTranslation(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(), "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace borvista
