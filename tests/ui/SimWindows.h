// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QApplication>
#include <memory>

#include "Form1.h"
#include "Form2.h"
#include "SimRig.h"

namespace borvista::test {

// The main window over the simulated reader on COM1 with a sample card in it, shown; its
// bank-code boxes name their banks from `banks`.
struct Windows {
  explicit Windows(const char* card = "typical", const BankDirectory* banks = nullptr)
      : Windows(test::sampleCard(card), banks) {}
  explicit Windows(sim::CardImage card, const BankDirectory* banks = nullptr)
      : clock([] { QCoreApplication::processEvents(); }) {
    auto reader = std::make_unique<sim::SimReader>(clock, std::move(card));
    sim::SimReader* raw = reader.get();
    clock.setNextEvent([raw] { return raw->nextEvent(); });
    form1 = std::make_unique<Form1>(
        std::move(reader), [raw](std::uint16_t a) { return raw->statusRegister(a); }, clock,
        ReaderSources{}, banks);
    form1->show();
  }
  QAction* action(const char* name) const { return form1->findChild<QAction*>(name); }
  QList<Form2*> aboutWindows() const {
    QList<Form2*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* about = qobject_cast<Form2*>(w); about != nullptr && about->isVisible()) {
        found.append(about);
      }
    }
    return found;
  }

  sim::VirtualClock clock;
  std::unique_ptr<Form1> form1;
};

}  // namespace borvista::test
