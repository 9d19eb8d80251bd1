// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

#include "GuiEntries.h"

class QPagedPaintDevice;

namespace borvista {

// The page of a read, as PDF and printer both get it.
void SetRecordPageLayout(QPagedPaintDevice& device);

// The record of a read on one A4 page in German: when and through which reader it was
// read, how it ended and, after a failure, why; the twelve boxes under their captions with
// the bank behind each bank code, and both logs under their column headings. Every text from
// the card, the reader or the system has its control characters shown as codes. Painted on
// `device` (a PDF writer, a printer) as it is laid out; false when nothing can be painted.
bool PaintRecord(QPagedPaintDevice& device, const ReadRecord& record, const PrintedRead& read);

// PaintRecord into a PDF file. False, and `whyNot` says why, when the file cannot be
// written.
bool WritePdfRecord(const ReadRecord& record, const PrintedRead& read, const QString& path,
                    std::string& whyNot);

}  // namespace borvista
