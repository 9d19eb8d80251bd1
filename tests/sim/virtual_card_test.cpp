// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated card's side of vsmartcard's virtual-reader protocol.
#include <gtest/gtest.h>

#include "SimRig.h"
#include "VirtualCard.h"

using namespace borvista;
using sim::Bytes;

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
  const Bytes readCurrentFile = {0x00, 0xB2, 0x01, 0x04, 0x02};
  for (std::uint8_t control : {0x00, 0x01, 0x02}) {
    sim::VirtualCard card(image);
    card.answer(selectFile0016);
    EXPECT_EQ(card.answer(readCurrentFile), (Bytes{0x01, 0x02, 0x90, 0x00})) << int{control};
    card.answer({control});
    EXPECT_EQ(card.answer(readCurrentFile), (Bytes{0x6A, 0x82})) << int{control};
  }
}

TEST(VirtualCard, AsAT0CardItHandsResponseDataOnlyToGetResponse) {
  const sim::CardImage image = test::sampleCard("typical");
  sim::VirtualCard card(image, true);
  sim::SimCard reference(image);
  const Bytes selectPurse = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2, 0x76,
                             0x00, 0x00, 0x25, 0x45, 0x50, 0x01, 0x00};
  const Bytes readIdRecord = {0x00, 0xB2, 0x01, 0xBC, 0x16};
  const Bytes getResponse = {0x00, 0xC0, 0x00, 0x00, 0x16};
  EXPECT_EQ(card.answer(selectPurse), (Bytes{0x90, 0x00})) << "no data: the status word at once";
  EXPECT_EQ(card.answer(readIdRecord), (Bytes{0x61, 0x16}));
  reference.answerApdu(selectPurse);
  EXPECT_EQ(card.answer(getResponse), reference.answerApdu(readIdRecord));
}

TEST(VirtualCard, AsAT0CardItForgetsResponseDataNotFetchedAtOnce) {
  const sim::CardImage image = test::sampleCard("typical");
  sim::VirtualCard card(image, true);
  sim::SimCard reference(image);
  const Bytes readIdRecord = {0x00, 0xB2, 0x01, 0xBC, 0x16};
  const Bytes selectMasterFile = {0x00, 0xA4, 0x00, 0x0C};
  const Bytes getResponse = {0x00, 0xC0, 0x00, 0x00, 0x16};
  EXPECT_EQ(card.answer(readIdRecord), (Bytes{0x61, 0x16}));
  card.answer(selectMasterFile);
  reference.answerApdu(selectMasterFile);
  EXPECT_EQ(card.answer(getResponse), reference.answerApdu(getResponse));
}
