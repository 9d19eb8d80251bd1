// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated card's side of vsmartcard's virtual-reader protocol.
#include <gtest/gtest.h>

#include "SimRig.h"
#include "VirtualCard.h"

using namespace borvista;
using sim::Bytes;

// One card takes the whole sequence, so the order of the rows matters: the record is read with the
// purse selected in the row before. The expected answers come from a second card, which sees the
// same two APDUs in the same order while the table is built.
TEST(VirtualCard, ControlMessagesAndApdusGetTheirAnswers) {
  const sim::CardImage image = test::sampleCard("typical");
  sim::VirtualCard card(image);
  sim::SimCard reference(image);
  const Bytes selectPurse = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2, 0x76,
                             0x00, 0x00, 0x25, 0x45, 0x50, 0x01, 0x00};
  const Bytes readIdRecord = {0x00, 0xB2, 0x01, 0xBC, 0x16};
  const struct {
    const char* name;
    Bytes message;
    // nullopt stands for a control message that gets no reply, which is a different thing from an
    // empty reply.
    std::optional<Bytes> answer;
  } cases[] = {
      {"power on", {0x01}, std::nullopt},
      {"get ATR", {0x04}, image.atr},
      {"select purse", selectPurse, reference.answerApdu(selectPurse)},
      {"read ID record", readIdRecord, reference.answerApdu(readIdRecord)},
      {"reset", {0x02}, std::nullopt},
      {"power off", {0x00}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(card.answer(c.message), c.answer) << c.name;
  }
}

TEST(VirtualCard, PowerAndResetForgetTheSelectedFile) {
  const sim::CardImage image = test::sampleCard("typical");
  const Bytes selectFile0016 = {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x16};
  // P2 0x04 asks for record 1 of the current file, with no short file identifier, so the answer
  // depends on the selection alone; 0xBC in the other tests names file 0x17 in its upper five bits
  // (0xBC >> 3).
  const Bytes readCurrentFile = {0x00, 0xB2, 0x01, 0x04, 0x02};
  for (std::uint8_t control : {0x00, 0x01, 0x02}) {
    sim::VirtualCard card(image);
    card.answer(selectFile0016);
    EXPECT_EQ(card.answer(readCurrentFile), (Bytes{0x01, 0x02, 0x90, 0x00})) << int{control};
    card.answer({control});
    // 6A 82 is ISO 7816's "file not found": after power off, power on or reset no file is current.
    EXPECT_EQ(card.answer(readCurrentFile), (Bytes{0x6A, 0x82})) << int{control};
  }
}

TEST(VirtualCard, AsAT0CardItHandsResponseDataOnlyToGetResponse) {
  const sim::CardImage image = test::sampleCard("typical");
  sim::VirtualCard card(image, {.t0 = true});
  sim::SimCard reference(image);
  const Bytes selectPurse = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2, 0x76,
                             0x00, 0x00, 0x25, 0x45, 0x50, 0x01, 0x00};
  const Bytes readIdRecord = {0x00, 0xB2, 0x01, 0xBC, 0x16};
  const Bytes getResponse = {0x00, 0xC0, 0x00, 0x00, 0x16};
  EXPECT_EQ(card.answer(selectPurse), (Bytes{0x90, 0x00})) << "no data: the status word at once";
  // Under T=0 the status 61 xx announces xx waiting bytes, here 0x16, which is 22 and the length
  // asked for. GET RESPONSE then names the same length.
  EXPECT_EQ(card.answer(readIdRecord), (Bytes{0x61, 0x16}));
  reference.answerApdu(selectPurse);
  EXPECT_EQ(card.answer(getResponse), reference.answerApdu(readIdRecord));
}

TEST(VirtualCard, AsAT0CardItForgetsResponseDataNotFetchedAtOnce) {
  const sim::CardImage image = test::sampleCard("typical");
  sim::VirtualCard card(image, {.t0 = true});
  sim::SimCard reference(image);
  const Bytes readIdRecord = {0x00, 0xB2, 0x01, 0xBC, 0x16};
  const Bytes selectMasterFile = {0x00, 0xA4, 0x00, 0x0C};
  const Bytes getResponse = {0x00, 0xC0, 0x00, 0x00, 0x16};
  EXPECT_EQ(card.answer(readIdRecord), (Bytes{0x61, 0x16}));
  // A command in between drops the waiting 22 bytes, so GET RESPONSE is then answered as by a card
  // that had none waiting.
  card.answer(selectMasterFile);
  reference.answerApdu(selectMasterFile);
  EXPECT_EQ(card.answer(getResponse), reference.answerApdu(getResponse));
}

// A contactless reader's answer to reset keeps only the card's historical bytes; the
// interface bytes before them (TA1 .. TDi in any mix) are the contact interface's.
TEST(VirtualCard, ContactlessAnswerToResetCarriesTheHistoricalBytes) {
  // The second row traced: T0 0x02 announces no interface bytes and two historical ones, 14 50.
  // They come out behind T0 0x82 and the fixed bytes 80 01, closed by the XOR of everything after
  // TS: 82^80^01^14^50 = 47. With no historical bytes T0 is 0x80 and the check byte 01.
  const struct {
    const char* name;
    std::string contact;
    std::string contactless;
  } cases[] = {
      {"typical card: TA1 TB1 TC1 TD1, TD2, TA3 TB3, 15 historical bytes",
       "3BFF1800FF8131FE4565631106400250001027300216050006",
       "3B8F80016563110640025000102730021605001B"},
      {"no interface bytes", "3B021450", "3B828001145047"},
      {"TD1 alone, then two historical bytes", "3B82016563", "3B828001656305"},
      {"cut short in the interface bytes", "3BF218", "3B80800101"},
      {"TS alone", "3B", "3B80800101"},
  };
  for (const auto& c : cases) {
    Bytes contact;
    for (std::size_t i = 0; i < c.contact.size(); i += 2) {
      contact.push_back(static_cast<std::uint8_t>(std::stoi(c.contact.substr(i, 2), nullptr, 16)));
    }
    const Bytes atr = sim::ContactlessAtr(contact);
    EXPECT_EQ(HexText(std::string(atr.begin(), atr.end())), c.contactless) << c.name;
  }
  const sim::CardImage image = test::sampleCard("typical");
  sim::VirtualCard card(image, {.contactless = true});
  EXPECT_EQ(card.answer({0x04}), sim::ContactlessAtr(image.atr)) << "get ATR";
}
