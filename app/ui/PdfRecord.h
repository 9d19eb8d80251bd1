// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

#include "GuiEntries.h"

namespace borvista {

// The record of a read on one A4 page in German: when and through which reader it was
// read, how it ended, the twelve boxes under their captions with the bank behind each bank
// code, and both logs under their column headings. False, and `whyNot` says why, when the
// file cannot be written.
bool WritePdfRecord(const ReadRecord& record, const PrintedRead& read, const QString& path,
                    std::string& whyNot);

}  // namespace borvista
