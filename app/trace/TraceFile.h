// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <stdexcept>
#include <string>

#include "ReadTrace.h"

namespace borvista {

// The first key of every trace file, with the format's number (docs/trace.md).
inline constexpr char kTraceKey[] = "borvistaTrace";
inline constexpr int kTraceFormat = 1;

// A file that is no trace this program can replay; the message says where it goes wrong.
struct TraceError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The trace as JSON, one event a line.
QByteArray TraceJson(const ReadTrace& trace);
// Throws TraceError.
ReadTrace ParseTrace(const QByteArray& json);
// Whether the JSON text is a trace (and not, for instance, a card image).
bool LooksLikeTrace(const QByteArray& json);
ReadTrace LoadTrace(const std::string& path);

// Writes the trace to `path` whole or not at all (a temporary file renamed into place); false,
// and `whyNot` says why, when it cannot.
bool WriteTrace(const ReadTrace& trace, const std::string& path, std::string& whyNot);

}  // namespace borvista
