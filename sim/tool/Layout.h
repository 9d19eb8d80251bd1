#pragma once

#include <QJsonObject>

namespace borvista {

class Form1;
namespace sim {
class SimReader;
}

// Both windows as they stand at start-up: titles, sizes and positions in twips, colours,
// every control, the grids, the menu and the keyboard order.
QJsonObject layoutDump();

// What the main window shows and what crossed the simulated port in the read just ended.
QJsonObject readDump(const Form1& form1, const sim::SimReader& reader, double elapsedMs,
                     double cpuMs);

}  // namespace borvista
