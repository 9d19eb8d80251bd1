// SPDX-License-Identifier: GPL-2.0-or-later
// Cards and ports that misbehave: every read ends within the bounds of the waits, shows
// what the short or odd answers give, and leaves the port closed and the command enabled.
#include <gtest/gtest.h>

#include "FakeView.h"
#include "PurseReader.h"
#include "SimRig.h"

using namespace borvista;
using namespace borvista::test;
using namespace std::chrono_literals;
using sim::Bytes;
using sim::CardImage;

namespace {

// A read of `image`; `during` runs at every turn of the window's event processing.
struct HostileRead {
  explicit HostileRead(CardImage image) : rig(std::move(image)) {}
  Nanos read() {
    const Nanos start = rig.clock.now();
    purse.ReadCard(*rig.transport);
    // However the card misbehaves, the program keeps the block guard time.
    EXPECT_EQ(rig.reader.traffic().blocksInsideGuardTime, 0);
    return rig.clock.now() - start;
  }
  SimRig rig;
  FakeView view;
  PurseReader purse{view};
};

Bytes repeat(std::size_t n, std::uint8_t b) { return Bytes(n, b); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The ID answer of the typical card as the card sends it in the read's 6th block.
const Bytes kIdAnswer = {0x00, 0x40, 0x18, 0x67, 0x25, 0x05, 0x01, 0x00, 0x12, 0x34,
                         0x56, 0x78, 0x7D, 0x07, 0x12, 0x04, 0x03, 0x15, 0x02, 0x80,
                         0x45, 0x55, 0x52, 0x01, 0x11, 0x00, 0x06, 0x90, 0x00, 0x00};

}  // namespace

TEST(HostileCard, OddAnswersAreRecoveredFromOrEndWithTheErrorAndItsReason) {
  const struct {
    const char* name;
    std::map<int, Bytes> responses;
    const char* cardNumber;  // what the ID answer leaves in txtCardNumber
    const char* title;
    const char* reason;
  } cases[] = {
      // Asked for again, the card repeats the same spoilt answer; after a resynchronisation
      // the command is sent once more and answered right.
      {"ID answer stops midway",
       {{6, Bytes(kIdAnswer.begin(), kIdAnswer.begin() + 10)}},
       "0012345678",
       kTitleReading,
       ""},
      {"LEN FF with two bytes",
       {{6, {0x00, 0x40, 0xFF, 0x90, 0x00}}},
       "0012345678",
       kTitleReading,
       ""},
      {"R-blocks and S-blocks as answers",
       {{2, {0x00, 0x81, 0x00, 0x81}},
        {3, {0x00, 0xC3, 0x01, 0x02, 0xC0}},
        {6, {0x00, 0xE2, 0x00, 0xE2}}},
       "0012345678",
       kTitleReading,
       ""},
      {"bytes beyond the ID answer's length",
       {{6, concat(kIdAnswer, repeat(5, 0x11))}},
       "0012345678",
       kTitleReading,
       ""},
      {"no answer to any block",
       {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}, {7, {}}, {8, {}}, {9, {}}, {10, {}}},
       "",
       kTitleNoCard,
       kNoBlockReason},
      {"a card that never stops sending",
       {{1, repeat(8000, 0x55)}},
       "",
       kTitleNoCard,
       kGarbledReason},
      {"a stream after the purse SELECT",
       {{2, repeat(8000, 0x55)}},
       "",
       kTitleNoCard,
       kGarbledReason},
  };
  for (const auto& c : cases) {
    CardImage image = sampleCard("typical");
    image.responses = c.responses;
    HostileRead read(image);
    const Nanos took = read.read();
    EXPECT_EQ(read.view.titles.back(), c.title) << c.name;
    EXPECT_EQ(read.view.boxes[ValueBox::CardNumber], c.cardNumber) << c.name;
    EXPECT_EQ(read.purse.failureReason(), c.reason) << c.name;
    EXPECT_FALSE(read.rig.reader.isOpen()) << c.name;
    EXPECT_TRUE(read.view.readCardEnabled) << c.name;
    EXPECT_LT(took, 60s) << c.name;
  }
}

TEST(HostileCard, CardTakenOutInTheMiddleOfTheLogs) {
  HostileRead read(sampleCard("full-logs"));
  read.rig.clock.setPumpEvents([&read] {
    // Blocks 9 to 12 read the load log, 13 the first purchase record, 14 on re-read it:
    // the card goes once block 14 is on its way.
    if (read.rig.reader.traffic().written.size() == 2 + 14) {
      read.rig.reader.eject();
    }
  });
  const Nanos took = read.read();
  EXPECT_EQ(read.view.titles.back(), kTitleNoCard);
  EXPECT_TRUE(read.view.allEmpty()) << "what was read before the card went is not shown";
  EXPECT_EQ(read.purse.failureReason(), kNoBlockReason);
  EXPECT_FALSE(read.rig.reader.isOpen());
  EXPECT_LT(took, 60s);
}

TEST(HostileCard, CardTakenOutBeforeTheResetEndsWithTheErrorTitle) {
  HostileRead read(sampleCard("typical"));
  read.rig.clock.setPumpEvents([&read] {
    if (read.rig.clock.now() > 600ms) {
      read.rig.reader.eject();
    }
  });
  read.read();
  EXPECT_EQ(read.view.titles.back(), "I/O Fehler: keine Geldkarte gefunden ");
  EXPECT_TRUE(read.view.allEmpty());
  EXPECT_FALSE(read.rig.reader.isOpen());
}

namespace {

// The simulated reader with a port that refuses its n-th opening.
struct RefusingReader : sim::SimReader {
  RefusingReader(Clock& clock, CardImage image, int refused)
      : SimReader(clock, std::move(image)), refused_(refused) {}
  bool open() override { return ++opens_ == refused_ ? false : SimReader::open(); }
  int refused_;
  int opens_ = 0;
};

}  // namespace

TEST(PortFault, FirstOpeningOrReopenRefusedEndsWithTheErrorTitle) {
  for (int refused : {1, 2}) {
    sim::VirtualClock clock;
    RefusingReader reader(clock, sampleCard("typical"), refused);
    clock.setNextEvent([&reader] { return reader.nextEvent(); });
    Waits waits(clock);
    ReaderState state;
    FakeView view;
    const std::unique_ptr<CardTransport> transport = OpenReader(
        {}, ComPortChoice(1),
        {state, waits, [](std::string_view) {},
         [&reader](std::uint16_t a) { return std::optional(reader.statusRegister(a)); }, &reader});
    PurseReader purse(view);
    purse.ReadCard(*transport);
    EXPECT_EQ(view.titles.back(), "I/O Fehler: keine Geldkarte gefunden ") << refused;
    EXPECT_FALSE(reader.isOpen()) << refused;
    EXPECT_TRUE(view.readCardEnabled) << refused;
    EXPECT_EQ(reader.traffic().written.size(), refused == 1 ? 0u : 2u) << "no block was sent";
    EXPECT_EQ(purse.failureReason(),
              refused == 1 ? "the serial port cannot be opened"
                           : "the serial port cannot be opened again after the answer to reset");
  }
}

// The port-access library missing, or refused by the binding as one someone else could
// have changed: the read ends at once with the reason, the port released.
TEST(PortFault, MissingOrRefusedPortAccessLibraryEndsWithTheErrorTitle) {
  const std::string refusal =
      "the port-access file /x/libzapio.so.1 is not loaded: /x may be "
      "written by others";
  const struct {
    const char* name;
    StatusRegisterRead inp;
    std::string reason;
  } cases[] = {
      {"missing", [](std::uint16_t) { return std::optional<std::uint16_t>(); },
       "the port-access library libzapio.so or its entry inp cannot be loaded"},
      {"refused",
       [&refusal](std::uint16_t) -> std::optional<std::uint16_t> { throw CardLost(refusal); },
       refusal},
  };
  for (const auto& c : cases) {
    SimRig rig(sampleCard("typical"));
    FakeView view;
    const std::unique_ptr<CardTransport> transport = rig.openReader(c.inp);
    PurseReader purse(view);
    purse.ReadCard(*transport);
    EXPECT_EQ(view.titles.back(), "I/O Fehler: keine Geldkarte gefunden ") << c.name;
    EXPECT_FALSE(rig.reader.isOpen()) << c.name;
    EXPECT_EQ(purse.failureReason(), c.reason) << c.name;
  }
}

TEST(PortFault, TheReasonNamesWhatThePowerUpFound) {
  struct Case {
    const char* name;
    int modemStatus;
    int lineEvent;
    const char* reason;
  };
  for (const Case& c : {
           Case{"status register", 0x10, 0,
                "the reader reports a fault: modem status register 0x3FE reads 0x10"},
           Case{"ring line", 0, 6,
                "the reader reports a fault on the ring line after the power-up"},
           Case{"both", 0x40, 6, "the reader reports a fault on the ring line after the power-up"},
       }) {
    CardImage card = sampleCard("typical");
    card.modemStatus = c.modemStatus;
    card.lineEvent = c.lineEvent;
    SimRig rig(card);
    FakeView view;
    PurseReader purse(view);
    purse.ReadCard(*rig.transport);
    EXPECT_EQ(view.titles.back(), "I/O Fehler: keine Geldkarte gefunden ") << c.name;
    EXPECT_EQ(purse.failureReason(), c.reason) << c.name;
  }
}
