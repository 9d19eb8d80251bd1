// SPDX-License-Identifier: GPL-2.0-or-later
// The PC/SC transport against a real pcscd: vsmartcard's virtual reader with the simulated
// GeldKarte in it (tests/pcsc/stack.sh). Exits 77 (skipped) where the stack cannot run.
#include <PCSC/winscard.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "FakeView.h"
#include "PcscReaders.h"
#include "PcscTransport.h"
#include "PrivateStack.h"
#include "PurseReader.h"
#include "SerialDevices.h"
#include "SimRig.h"
#include "SystemReaders.h"

using namespace borvista;
using namespace borvista::test;
using namespace std::chrono_literals;

namespace {

constexpr char kReader[] = "Virtual PCD 00 00";
const auto kErrorPatience = 2s;

int openDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator()));
}

// One read as the window makes it, timed, with the descriptors it left open.
struct Read {
  explicit Read(CardTransport& transport) {
    const int before = openDescriptors();
    const auto start = std::chrono::steady_clock::now();
    purse.ReadCard(transport);
    elapsed = std::chrono::steady_clock::now() - start;
    leftOpen = openDescriptors() - before;
  }
  FakeView view;
  PurseReader purse{view};
  std::chrono::steady_clock::duration elapsed{};
  int leftOpen = 0;
};

// A sample card with more keys, written into the stack's folder; its path.
std::string cardWith(const std::string& sample, const std::string& moreKeys) {
  std::ifstream in(sampleCardPath(sample));
  std::string json((std::istreambuf_iterator<char>(in)), {});
  json.insert(json.find('{') + 1, moreKeys + ",");
  const std::string path = stackDir + "/" + sample + "-changed.json";
  std::ofstream(path) << json;
  return path;
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> result;
  for (std::string line; std::getline(in, line);) {
    result.push_back(line);
  }
  return result;
}

// Another program's hold on the card: exclusive, or shared inside a transaction.
struct OtherProgram {
  explicit OtherProgram(DWORD share, bool transaction = false) {
    SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    DWORD protocol = 0;
    result = SCardConnect(context, kReader, share, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                          &protocol);
    if (result == SCARD_S_SUCCESS && transaction) {
      result = SCardBeginTransaction(card);
    }
  }
  ~OtherProgram() {
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
  }
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  LONG result = SCARD_F_UNKNOWN_ERROR;
};

// Passes each exchange on, and stops pcscd just before the given one.
struct PcscdStopsAt : CardTransport {
  PcscdStopsAt(CardTransport& inner, int at) : inner(inner), at(at) {}
  void LimitRead(std::chrono::seconds bound) override { inner.LimitRead(bound); }
  bool StartSession() override { return inner.StartSession(); }
  std::string Exchange(Block& block) override {
    if (++exchanges == at) {
      stack("stop-pcscd");
    }
    return inner.Exchange(block);
  }
  void EndSession() override { inner.EndSession(); }
  std::string failureReason() const override { return inner.failureReason(); }
  CardTransport& inner;
  int at;
  int exchanges = 0;
};

// What the same card shows through the simulated passive reader.
FakeView serialRead(const sim::CardImage& image) {
  SimRig rig(image);
  FakeView view;
  PurseReader(view).ReadCard(*rig.transport);
  return view;
}

// `leftOpen`: descriptors still open when the read is over (a connection the read gave up
// waiting for is released only once it is made).
void expectErrorEnd(const Read& read, const std::string& reason, const char* name,
                    int leftOpen = 0) {
  EXPECT_EQ(read.view.titles.back(), kTitleNoCard) << name;
  EXPECT_NE(read.purse.failureReason().find(reason), std::string::npos)
      << name << ": " << read.purse.failureReason();
  EXPECT_LT(read.elapsed, kErrorPatience) << name;
  EXPECT_EQ(read.leftOpen, leftOpen) << name << ": descriptors left open";
  EXPECT_TRUE(read.view.readCardEnabled) << name;
}

}  // namespace

TEST(PcscStack, ListsBothVirtualReadersQuickly) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> readers = ListPcscReaders();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(readers, (std::vector<std::string>{"Virtual PCD 00 00", "Virtual PCD 00 01"}));
}

// How many contexts pcscd has established so far, from its log.
int establishedContexts() {
  std::ifstream log(stackDir + "/pcscd.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    count += line.find("Establishing Context") != std::string::npos ? 1 : 0;
  }
  return count;
}

// Without a chosen reader the read goes to the one reader holding the card, and to COM1 when
// none holds one; the look at the readers and the read share one context of pcscd's.
TEST(PcscStack, WithoutAChosenReaderTheReadGoesToTheReaderHoldingTheCardOnOneContext) {
  const ReaderSources readers = SystemReaderSources();
  insert("typical");
  const std::vector<PcscReaderState> expected = {{"Virtual PCD 00 00", true},
                                                 {"Virtual PCD 00 01", false}};
  const std::vector<PcscReaderState> states = PcscReaderStates();
  ASSERT_EQ(states.size(), expected.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i].name, expected[i].name);
    EXPECT_EQ(states[i].cardPresent, expected[i].cardPresent) << states[i].name;
  }

  const int before = establishedContexts();
  {
    const std::shared_ptr<void> context = readers.onePcscContext();
    ASSERT_TRUE(PcscServiceRuns());
    const ReaderPick pick = PickReader(std::nullopt, readers.pcscStates());
    ASSERT_TRUE(pick.reader.has_value());
    EXPECT_EQ(pick.reader->kind, ReaderChoice::Kind::Pcsc);
    EXPECT_EQ(pick.reader->name, kReader);
    EXPECT_EQ(ListPcscReaders().size(), 2u);
    FakeView view;
    PurseReader purse{view};
    ReaderState state;
    sim::VirtualClock clock;
    Waits waits(clock);
    purse.ReadCard(*OpenReader(readers, *pick.reader, {state, waits, {}, StatusRegisterRead{}}));
    EXPECT_EQ(view.titles.back(), kTitleReading) << purse.failureReason();
  }
  // pcscd writes its log as it goes; give it a moment.
  for (int i = 0; i < 100 && establishedContexts() == before; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(establishedContexts() - before, 1) << "contexts of one read";

  ASSERT_EQ(stack("eject"), 0);
  const ReaderPick none = PickReader(std::nullopt, readers.pcscStates());
  ASSERT_TRUE(none.reader.has_value());
  EXPECT_TRUE(none.reader->sameReader(ComPortChoice(1)));
}

TEST(PcscStack, EverySampleCardFillsTheWindowAsOnTheSerialReader) {
  for (const auto& entry : std::filesystem::directory_iterator(BORVISTA_CARDS_DIR)) {
    const std::string name = entry.path().stem();
    const sim::CardImage image = sim::loadCardImage(entry.path());
    if (image.present) {
      insert(name);
    } else {
      ASSERT_EQ(stack("eject"), 0);
    }
    PcscTransport transport(kReader);
    const Read pcsc(transport);

    const FakeView serial = serialRead(image);

    EXPECT_EQ(pcsc.view.titles, serial.titles) << name << ": " << pcsc.purse.failureReason();
    EXPECT_EQ(pcsc.view.boxes, serial.boxes) << name;
    EXPECT_EQ(pcsc.view.cells, serial.cells) << name;
    EXPECT_EQ(pcsc.leftOpen, 0) << name;
  }
}

TEST(PcscStack, ACardThatAnswersWithGetResponseFillsTheWindowTheSame) {
  insert("full-logs", "--t0");
  PcscTransport transport(kReader);
  const Read t0(transport);
  const FakeView serial = serialRead(sampleCard("full-logs"));
  EXPECT_EQ(t0.view.titles, serial.titles) << t0.purse.failureReason();
  EXPECT_EQ(t0.view.boxes, serial.boxes);
  EXPECT_EQ(t0.view.cells, serial.cells);
}

TEST(PcscStack, TheSameCardReadsAgainAndAgain) {
  insert("full-logs");
  PcscTransport transport(kReader);
  for (int read = 1; read <= 3; ++read) {
    const Read again(transport);
    EXPECT_EQ(again.view.titles.back(), kTitleReading) << "read " << read;
    EXPECT_EQ(again.view.filledRows(LogGrid::Purchase), 15) << "read " << read;
  }
}

TEST(PcscStack, EveryFailureEndsWithTheErrorTitleSoonAndReleasesEverything) {
  {
    ASSERT_EQ(stack("eject"), 0);
    PcscTransport transport(kReader);
    const Read read(transport);
    expectErrorEnd(read, "no card", "no card");
    EXPECT_TRUE(read.view.allEmpty());
  }
  {
    insert("typical");
    PcscTransport transport("Virtual PCD 07 00");
    expectErrorEnd(Read(transport), "no such reader", "unknown reader");
  }
  {
    insert("typical");
    const OtherProgram other(SCARD_SHARE_EXCLUSIVE);
    ASSERT_EQ(other.result, SCARD_S_SUCCESS);
    PcscTransport transport(kReader);
    expectErrorEnd(Read(transport),
                   "in use by another program (GnuPG's scdaemon holds cards until told: "
                   "gpgconf --kill scdaemon)",
                   "held exclusively");
  }
  {
    const int before = openDescriptors();
    auto other = std::make_unique<OtherProgram>(SCARD_SHARE_SHARED, true);
    ASSERT_EQ(other->result, SCARD_S_SUCCESS);
    int pumped = 0;
    PcscTransport transport(kReader, [&pumped] { ++pumped; });
    expectErrorEnd(Read(transport), "in use by another program", "held in a transaction", 1);
    EXPECT_GE(pumped, 50) << "the window's events go on while the connect is waited for";
    // The program ends during that wait: the read ends at once.
    PcscTransport quitting(kReader, [] { throw ReadAbandoned{}; });
    const Read abandoned(quitting);
    EXPECT_LT(abandoned.elapsed, 200ms);
    EXPECT_TRUE(abandoned.view.readCardEnabled);
    // The transaction ends: the connections the reads gave up on are made and released.
    other.reset();
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (openDescriptors() != before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(openDescriptors(), before) << "held in a transaction";
    EXPECT_EQ(Read(transport).view.titles.back(), kTitleReading) << "held in a transaction";
  }
  {
    // Taken out at the first purchase record: after the eight stored commands and the four
    // load-log reads.
    insert("full-logs", "--exit-after 13");
    PcscTransport transport(kReader);
    const Read read(transport);
    expectErrorEnd(read, "PC/SC reader \"Virtual PCD 00 00\"", "card removed mid-read");
    // The error exit empties what was read before, as on every transport.
    EXPECT_TRUE(read.view.allEmpty()) << "card removed mid-read";
    // Nothing of the session is left in pcscd: another program gets the card to itself.
    insert("typical");
    EXPECT_EQ(OtherProgram(SCARD_SHARE_EXCLUSIVE).result, SCARD_S_SUCCESS)
        << "card removed mid-read";
  }
}

TEST(PcscStack, AMuteCardEndsTheReadAtTheExchangeBoundAndTheWindowLivesMeanwhile) {
  const auto bound = 300ms;
  const int before = openDescriptors();
  insert("typical", "--stall-at 3");
  int pumped = 0;
  PcscTransport transport(
      kReader, [&pumped] { ++pumped; }, bound);
  const Read mute(transport);
  expectErrorEnd(mute, "PC/SC reader \"Virtual PCD 00 00\": the card does not answer", "mute card",
                 1);
  EXPECT_GE(mute.elapsed, bound);
  EXPECT_LT(mute.elapsed, bound + 100ms);
  EXPECT_GE(pumped, 20) << "the window's events go on during the exchange";
  EXPECT_TRUE(mute.view.allEmpty());

  // The reader's driver still waits for the card: the next read says so, not that another
  // program holds the card.
  {
    PcscTransport next(kReader);
    expectErrorEnd(Read(next),
                   "the card is still busy with the last command: take it out and put it in "
                   "again",
                   "after the mute card", 1);
  }

  // The program ends during such an exchange: the read ends at once.
  insert("typical", "--stall-at 1");
  int turns = 0;
  PcscTransport quitting(kReader, [&turns] {
    if (++turns == 5) {
      throw ReadAbandoned{};
    }
  });
  const Read abandoned(quitting);
  EXPECT_LT(abandoned.elapsed, 200ms);
  EXPECT_TRUE(abandoned.view.readCardEnabled);

  // Once the card is out, the calls given up on return and their connections are released.
  ASSERT_EQ(stack("eject"), 0);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (openDescriptors() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(openDescriptors(), before) << "mute card";
}

TEST(PcscStack, ACardThatAlwaysAnswersWrongLengthGetsTheSameCommandsAsOnTheSerialReader) {
  const std::string card = cardWith("typical", R"("apduAnswers": {"A4": "6C18", "B2": "6C18"})");
  const std::string trace = stackDir + "/commands";
  insertFile(card, "--trace '" + trace + "'");
  PcscTransport transport(kReader);
  const Read pcsc(transport);

  SimRig rig(sim::loadCardImage(card));
  FakeView serial;
  PurseReader(serial).ReadCard(*rig.transport);
  EXPECT_EQ(lines(trace), rig.commandsSent());
  EXPECT_EQ(lines(trace).size(), 2u) << "each SELECT once";
  EXPECT_EQ(pcsc.view.titles, serial.titles);
}

TEST(PcscStack, AnAnswerTooLongForABlockIsARefusedRecord) {
  // Every READ RECORD answered with 256 and 65,000 data bytes and 90 00.
  for (const std::size_t data : {256u, 65'000u}) {
    const std::string card = cardWith(
        "typical", R"("apduAnswers": {"B2": ")" + std::string(2 * data, 'A') + R"(9000"})");
    insertFile(card);
    PcscTransport transport(kReader);
    const Read read(transport);
    EXPECT_EQ(read.view.titles.back(), kTitleReading) << data << ": " << read.purse.failureReason();
    EXPECT_TRUE(read.view.allEmpty()) << data << " data bytes: nothing taken from them";
  }
}

TEST(PcscStack, AReadWaitsOutAResetOrAnExclusiveHoldOfAnotherProgramForAWhile) {
  // The card takes 300 ms to come back from a reset: the read starts 20 ms into one, then
  // 20 ms into a hold of 300 ms that ends with a reset.
  insert("typical", "--reset-ms 300");
  for (const DWORD share : {SCARD_SHARE_SHARED, SCARD_SHARE_EXCLUSIVE}) {
    // The read starts once the other program holds the card, however slow the machine.
    std::promise<void> holding;
    std::thread other([share, &holding] {
      const OtherProgram holder(share);
      holding.set_value();
      if (share == SCARD_SHARE_EXCLUSIVE) {
        std::this_thread::sleep_for(300ms);
      }
      SCardDisconnect(holder.card, SCARD_RESET_CARD);
    });
    holding.get_future().wait();
    std::this_thread::sleep_for(20ms);
    PcscTransport transport(kReader);
    const Read read(transport);
    other.join();
    EXPECT_EQ(read.view.titles.back(), kTitleReading)
        << (share == SCARD_SHARE_SHARED ? "reset: " : "exclusive hold: ")
        << read.purse.failureReason();
  }
}

TEST(PcscStack, PcscdGoneEndsTheReadAndListsNoReaders) {
  insert("full-logs");
  {
    PcscTransport transport(kReader);
    PcscdStopsAt stopping(transport, 12);
    expectErrorEnd(Read(stopping),
                   "PC/SC reader \"Virtual PCD 00 00\": pcscd stopped: start it again (sudo "
                   "systemctl start pcscd)",
                   "pcscd stopped mid-read");
  }
  {
    PcscTransport transport(kReader);
    expectErrorEnd(Read(transport), "no PC/SC service: is pcscd installed and running?",
                   "pcscd not running");
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ListPcscReaders().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);

  // pcscd back: the next read succeeds.
  ASSERT_EQ(stack("start"), 0);
  insert("typical");
  PcscTransport transport(kReader);
  EXPECT_EQ(Read(transport).view.titles.back(), kTitleReading);
}

// The whole read's bound holds for PC/SC too: an exchange past it goes no further.
TEST(PcscStack, AnExchangePastTheWholeReadsBoundEndsTheRead) {
  insert("typical");
  PcscTransport transport(kReader);
  transport.LimitRead(0s);
  ASSERT_TRUE(transport.StartSession()) << transport.failureReason();
  Block selectMasterFile = {0x00, 0x00, 0x04, 0x00, 0xA4, 0x00, 0x0C, 0x00};
  try {
    transport.Exchange(selectMasterFile);
    ADD_FAILURE() << "the exchange went on past the read's bound";
  } catch (const ReadTooLong& tooLong) {
    EXPECT_EQ(std::string(tooLong.what()), "the read took longer than 0 s");
  }
  transport.EndSession();

  // A card that stops answering: the read ends at its own bound when that comes first.
  insert("typical", "--stall-at 1");
  PcscTransport mute(kReader);
  mute.LimitRead(1s);
  ASSERT_TRUE(mute.StartSession()) << mute.failureReason();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(mute.Exchange(selectMasterFile), ReadTooLong);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, 1200ms);
  mute.EndSession();
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RunTestsOnPrivateStack();
}
