// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "CardTransport.h"

namespace borvista {

// The read's command blocks (T=1 I-blocks, Block). PCB and LRC are placeholders that
// Transceive overwrites; the stored LRC is the one the block carries in its place in a read
// without log re-reads. Every read sends fresh copies.

// SELECT by name (P1 04), no response data (P2 0C): the GeldKarte purse application.
inline constexpr std::array<std::uint8_t, 18> cmdSelectPurseApp = {
    0x00, 0x00, 0x0E, 0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2,
    0x76, 0x00, 0x00, 0x25, 0x45, 0x50, 0x01, 0x00, 0x3E};
// SELECT by name of the purse application of cards issued since about 2000, for a card
// that does not know the first one; stored LRC for its place as exchange 2 and 6 (PCB 40).
inline constexpr std::array<std::uint8_t, 18> cmdSelectNewPurseApp = {
    0x00, 0x00, 0x0E, 0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2,
    0x76, 0x00, 0x00, 0x25, 0x45, 0x50, 0x02, 0x00, 0x7D};
// SELECT P1 00: the master file.
inline constexpr std::array<std::uint8_t, 8> cmdSelectMasterFile = {0x00, 0x00, 0x04, 0x00,
                                                                    0xA4, 0x00, 0x0C, 0xEC};
// SELECT P1 02 of elementary file 0016 below the current directory.
inline constexpr std::array<std::uint8_t, 11> cmdSelectFile0016 = {
    0x00, 0x00, 0x07, 0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x16, 0xB9};
// READ RECORD 1 of the current file (P2 04), Le 2.
inline constexpr std::array<std::uint8_t, 9> cmdReadFile0016 = {0x00, 0x00, 0x05, 0x00, 0xB2,
                                                                0x01, 0x04, 0x02, 0xF0};
// The purse SELECT again, held as a template of its own.
inline constexpr std::array<std::uint8_t, 18> cmdReselectPurseApp = cmdSelectPurseApp;
// READ RECORD 1 of short file 23 (P2 = 23 << 3 | 4 = BC), Le 22: the ID record.
inline constexpr std::array<std::uint8_t, 9> cmdReadIdRecord = {0x00, 0x00, 0x05, 0x00, 0xB2,
                                                                0x01, 0xBC, 0x16, 0x5C};
// READ RECORD 1 of short file 25 (P2 CC), Le 27: the purse record.
inline constexpr std::array<std::uint8_t, 9> cmdReadPurseRecord = {0x00, 0x00, 0x05, 0x00, 0xB2,
                                                                   0x01, 0xCC, 0x1B, 0x61};
// READ RECORD 1 of short file 24 (P2 C4), Le 9: the amount record.
inline constexpr std::array<std::uint8_t, 9> cmdReadAmountRecord = {0x00, 0x00, 0x05, 0x00, 0xB2,
                                                                    0x01, 0xC4, 0x09, 0x3B};
// READ RECORD P1 of short file 28 (P2 E4), Le 33: a load-log record.
inline constexpr std::array<std::uint8_t, 9> cmdReadLoadLog = {0x00, 0x00, 0x05, 0x00, 0xB2,
                                                               0x01, 0xE4, 0x21, 0x73};
// READ RECORD P1 of short file 29 (P2 EC), Le 37: a purchase-log record.
inline constexpr std::array<std::uint8_t, 9> cmdReadPurchaseLog = {0x00, 0x00, 0x05, 0x00, 0xB2,
                                                                   0x01, 0xEC, 0x25, 0x3F};

// Where the purse SELECTs stand in kReadSequence.
inline constexpr std::size_t kSelectPurseStep = 0;
inline constexpr std::size_t kReselectPurseStep = 4;
// Exchanges 6 to 8: READ RECORD of the ID, purse and amount records.
inline constexpr std::size_t kFirstRecordStep = 5;

// Byte 6 of a READ RECORD block: P1, the record number.
inline constexpr std::size_t kRecordNumberIndex = 5;

inline Block freshCopy(std::span<const std::uint8_t> stored) {
  return Block(stored.begin(), stored.end());
}

// Exchanges 1 to 8 of a read of a card that knows the first purse application, in order.
inline constexpr std::array<std::span<const std::uint8_t>, 8> kReadSequence = {
    cmdSelectPurseApp,   cmdSelectMasterFile, cmdSelectFile0016,  cmdReadFile0016,
    cmdReselectPurseApp, cmdReadIdRecord,     cmdReadPurseRecord, cmdReadAmountRecord};

}  // namespace borvista
