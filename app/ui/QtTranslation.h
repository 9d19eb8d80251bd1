// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QCoreApplication>

namespace borvista {

// Installs Qt's own German translation (context menus, standard dialogs and buttons) from
// Qt's translations folder (Debian: qt6-translations-l10n), in every locale. False when it
// is missing; Qt's English texts stay then.
bool installQtTranslation(QCoreApplication& app);

}  // namespace borvista
