// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace borvista {

// Every output of a read goes out through these, so that none can fail unseen: each returns
// false, with `whyNot` saying "cannot write NAME: <the system's reason, in English>", when
// any part of the write, the flush or the close fails.

// All of `bytes` to the open descriptor `fd` (`name` names it in the reason), again after a
// short write or a signal.
bool WriteToDescriptor(int fd, std::string_view name, std::string_view bytes, std::string& whyNot);

// All of `bytes` to the standard output, after whatever the C and C++ streams still hold.
// Where stdout was closed at the start (ReserveStandardDescriptors): false, "cannot write
// stdout: it is closed".
bool WriteToStandardOutput(std::string_view bytes, std::string& whyNot);

// For the very start of the program, before anything opens a descriptor: each standard
// descriptor (0, 1, 2) that is closed gets /dev/null, so that no descriptor opened later
// (Qt's eventfd, an output file) takes its number and what is meant for stdout or stderr
// lands there. Whether stdout was among them is remembered.
void ReserveStandardDescriptors();

// Whether stdout was closed when the program started (ReserveStandardDescriptors).
bool StandardOutputClosed();

// The reason a write to a stdout closed at the start fails with.
inline constexpr char kStdoutClosedReason[] = "cannot write stdout: it is closed";

// The file `path` holding `bytes`, whole or not at all: the bytes go into a new file beside
// it, which is flushed to the disk, closed and then renamed onto `path`. A failure leaves no
// new file behind and what stood at `path` as it was. A symbolic link at `path` is replaced
// by the file, never followed (one that leads to a device or a FIFO is refused: replacing
// /dev/stdout would break it for the whole system); a file replaced keeps its permission
// bits. A device or a FIFO named itself (/dev/null, /dev/full) is written into.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& whyNot);

// For a program that ends while WriteWholeFile still writes (on a signal, from another
// thread): removes the new file it is writing into, so that nothing half written is left and
// the name keeps what stood there. A file already renamed onto its name stays.
void RemoveUnfinishedFile();

}  // namespace borvista
