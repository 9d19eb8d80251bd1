// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QCoreApplication>

namespace borvista {

// Installs Qt's own translation (context menus, standard dialogs) for the system's language
// from Qt's translations folder (Debian: qt6-translations-l10n). False when there is none
// for that language; Qt's English texts stay then.
bool installQtTranslation(QCoreApplication& app);

}  // namespace borvista
