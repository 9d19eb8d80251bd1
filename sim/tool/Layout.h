// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>

namespace borvista {

class Form1;
namespace sim {
struct SimTraffic;
}

// Both windows as they stand at start-up: titles, sizes and positions in twips, colours,
// every control, the grids, the menu and the keyboard order.
QJsonObject layoutDump();

// What a read cost: clock time from "Karte Lesen" to its end, and the process's CPU time
// and real time meanwhile (they differ from the clock time on the virtual clock).
struct ReadCosts {
  double elapsedMs = 0;
  double cpuMs = 0;
  double realMs = 0;
};

// What the main window shows and what crossed the simulated port in the read just ended, and
// whether the port stayed open.
QJsonObject readDump(const Form1& form1, const sim::SimTraffic& traffic, bool portOpen,
                     const ReadCosts& costs);

}  // namespace borvista
