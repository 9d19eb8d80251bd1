// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace borvista {

// Upper-case hex text, two digits per byte, no separators.
std::string HexText(std::string_view bytes);

// LEN FF is not a valid block length (ISO/IEC 7816-3 11.3.2.3): a block carries at most this
// many information bytes.
inline constexpr std::size_t kMaxInformationLength = 254;

// PCB codings of ISO/IEC 7816-3 11.3.2: I-block N(S) and M (more data follows); R-block with
// N(R) and its error code; S-blocks by type, the response bit added to a request's PCB.
inline constexpr std::uint8_t kPcbSequenceOne = 0x40;
inline constexpr std::uint8_t kPcbMore = 0x20;
inline constexpr std::uint8_t kPcbRBlock = 0x80;
inline constexpr std::uint8_t kPcbRSequenceOne = 0x10;
inline constexpr std::uint8_t kRErrorEdc = 0x01;
inline constexpr std::uint8_t kRErrorOther = 0x02;
inline constexpr std::uint8_t kPcbResynchRequest = 0xC0;
inline constexpr std::uint8_t kPcbIfsRequest = 0xC1;
inline constexpr std::uint8_t kPcbAbortRequest = 0xC2;
inline constexpr std::uint8_t kPcbWtxRequest = 0xC3;
inline constexpr std::uint8_t kPcbSResponse = 0x20;

inline bool IsIBlock(std::uint8_t pcb) { return (pcb & 0x80) == 0; }
inline bool IsRBlock(std::uint8_t pcb) { return (pcb & 0xC0) == 0x80; }
inline bool IsSBlock(std::uint8_t pcb) { return (pcb & 0xC0) == 0xC0; }
// The send-sequence number of an I-block, 0 or 1.
inline int SequenceOf(std::uint8_t pcb) { return (pcb & kPcbSequenceOne) != 0 ? 1 : 0; }
// The N(R) of an R-block, 0 or 1: the N(S) of the I-block its sender expects next.
inline int RequestedSequenceOf(std::uint8_t pcb) { return (pcb & kPcbRSequenceOne) != 0 ? 1 : 0; }

// Epilogue LRC: exclusive-or of NAD to the last INF byte (ISO/IEC 7816-3 11.4.4).
std::uint8_t Lrc(std::string_view bytes);

// A T=1 block: NAD, PCB, LEN, INF, and the epilogue LRC (ISO/IEC 7816-3 11.3.1, 11.4.4).
std::string T1Block(char nad, char pcb, std::string_view inf);
// The R-block asking for the I-block numbered `sequence` and naming `error` (0, EDC, other).
std::string RBlock(char nad, int sequence, std::uint8_t error);

// What is wrong with a received block, in the order the checks are made; None when nothing.
enum class BlockFault {
  None,
  Short,     // fewer bytes than NAD, PCB, LEN, LRC or than its LEN calls for
  Length,    // LEN FF, or a LEN that does not fit the block's kind
  Checksum,  // the LRC does not match
  Address,   // not the NAD the card answers ours with
  Kind,      // a PCB of no kind ISO/IEC 7816-3 defines
  Sequence,  // an I-block whose N(S) is not the one expected
  Echo,      // the echo of the block sent came back otherwise (the link's own check)
  Parity,    // a character of it came marked by the port's parity check (the link's)
  Misfit,    // a whole I-block whose answer has a length the command does not allow (the
             // link's): its LEN was spoilt on the line
};

// Checks one block as received from the card, NAD to LRC: whole, a valid LEN, its LRC, the
// NAD (ours with source and destination swapped), a PCB of a defined kind with the LEN that
// kind carries, and for an I-block the N(S) `expectedSequence`. Says nothing about whether
// the kind fits the exchange: that is the link's part.
BlockFault CheckBlock(std::string_view block, std::uint8_t sentNad, int expectedSequence);

// The R-block error code that names `fault` (ISO/IEC 7816-3 11.3.2.2): an EDC error for a
// block spoilt or cut short on the line, another error for one that breaks the protocol.
std::uint8_t RErrorFor(BlockFault fault);

}  // namespace borvista
