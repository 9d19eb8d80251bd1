// SPDX-License-Identifier: GPL-2.0-or-later
#include "TraceFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <cmath>

#include "OutputFile.h"
#include "T1Block.h"

namespace borvista {

namespace {

using Kind = TraceEvent::Kind;

// Each kind by the key that names it in an event; the key's value is the event's main datum.
constexpr std::array<std::pair<Kind, const char*>, 16> kKindKeys = {{
    {Kind::Open, "open"},
    {Kind::Close, "close"},
    {Kind::Rts, "rts"},
    {Kind::Dtr, "dtr"},
    {Kind::Write, "write"},
    {Kind::Echo, "echo"},
    {Kind::Input, "in"},
    {Kind::Discard, "discard"},
    {Kind::LineEvent, "lineEvent"},
    {Kind::Status, "status"},
    {Kind::Lost, "lost"},
    {Kind::Atr, "atr"},
    {Kind::Command, "command"},
    {Kind::Response, "response"},
    {Kind::Session, "session"},
    {Kind::Failure, "failure"},
}};

// No more than a read's bound of events: a trace is a few hundred kilobytes at most.
constexpr qsizetype kTraceLimit = 16 * 1024 * 1024;

QString hex(const std::string& bytes) { return QString::fromStdString(HexText(bytes)); }

// Turns a JSON string of hex digits back into raw bytes. `what` only leads the error text, so a
// caller passes the event's place. An empty string is accepted and gives no bytes; a missing key
// or a value of another type throws.
std::string bytesOf(const QJsonValue& value, const char* what) {
  const QByteArray text = value.toString().toLatin1();
  if (!value.isString() || text.size() % 2 != 0) {
    throw TraceError(std::string(what) + ": not an even number of hex digits");
  }
  const QByteArray bytes = QByteArray::fromHex(text);
  // QByteArray::fromHex skips characters that are not hex digits instead of failing, so a shorter
  // result is the sign of them: "zz" gives 0 bytes for 2 characters and is refused.
  if (bytes.size() * 2 != text.size()) {
    throw TraceError(std::string(what) + ": not hex digits");
  }
  return bytes.toStdString();
}

// Milliseconds to the microsecond: digits that a search for a card's data does not trip on.
double milliseconds(Nanos at) {
  // The cast to microseconds cuts off the rest before the division: 1234567 ns become 1234 µs and
  // then 1.234 ms.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(at).count()) /
         1000.0;
}

// Builds the event's object without its time, which TraceJson puts in front. Side fields such as
// "dropped" or "arrivals" appear only when they say something, and parseEvent takes their absence
// as the default. A field written here under a new key has to be read there too.
QJsonObject eventJson(const TraceEvent& e) {
  QJsonObject o;
  const char* key = "";
  for (const auto& [kind, name] : kKindKeys) {
    if (kind == e.kind) {
      key = name;
    }
  }
  // `number` changes its meaning with the kind: the port of an Open, the value of a LineEvent, the
  // address of a Status. parseEvent has to make the same assignment.
  switch (e.kind) {
    case Kind::Open:
      o[key] = QString::fromStdString(e.text);
      o["port"] = e.number;
      o["device"] = QString::fromStdString(e.device);
      // The key's presence alone tells parseEvent that opening failed, so it is written even when
      // the reason is empty.
      if (!e.on) {
        o["failed"] = QString::fromStdString(e.reason);
      }
      break;
    case Kind::Close:
    case Kind::Discard:
    case Kind::Lost:
      // The value is a filler: for these kinds parseEvent looks at the key and ignores what it
      // holds.
      o[key] = true;
      break;
    case Kind::Rts:
    case Kind::Dtr:
      o[key] = e.on;
      break;
    case Kind::Echo:
    case Kind::Input:
      o[key] = hex(e.bytes);
      if (e.dropped) {
        o["dropped"] = true;
      }
      // A single run is left out, so such an event reads back with `arrivals` empty.
      if (e.arrivals.size() > 1) {
        QJsonArray runs;
        for (const auto& [after, count] : e.arrivals) {
          runs.append(QJsonArray{milliseconds(after), static_cast<int>(count)});
        }
        o["arrivals"] = runs;
      }
      if (!e.parityErrors.empty()) {
        QJsonArray marks;
        for (std::size_t at : e.parityErrors) {
          marks.append(static_cast<int>(at));
        }
        o["parityErrors"] = marks;
      }
      break;
    case Kind::Write:
    case Kind::Atr:
    case Kind::Command:
    case Kind::Response:
      o[key] = hex(e.bytes);
      break;
    case Kind::LineEvent:
      o[key] = e.number;
      break;
    case Kind::Status:
      o[key] = e.value;
      o["address"] = e.number;
      break;
    case Kind::Session:
      o[key] = QString::fromStdString(e.reason);
      break;
    case Kind::Failure:
      o[key] = QString::fromStdString(e.text);
      o["reason"] = QString::fromStdString(e.reason);
      break;
  }
  return o;
}

// The reverse of eventJson, strict about the kind, the time, hex data, arrival runs and failure
// words; other absent fields fall back to empty, zero or false. `where` names the read and event
// in the error text.
TraceEvent parseEvent(const QJsonObject& o, const std::string& where) {
  TraceEvent e;
  bool found = false;
  // The whole table is tried, without stopping at the first hit, so that a second kind is noticed.
  // For this reason a side field's key, such as "port" or "reason", must never equal a kind's key.
  for (const auto& [kind, name] : kKindKeys) {
    if (o.contains(name)) {
      if (found) {
        throw TraceError(where + ": two kinds in one event");
      }
      found = true;
      e.kind = kind;
    }
  }
  if (!found || !o.value("t").isDouble() || o.value("t").toDouble() < 0) {
    throw TraceError(where + ": an event needs \"t\" and one kind");
  }
  // Rounded, not cut: 1.234 has no exact binary form, and a product just below 1234 would
  // otherwise lose a microsecond.
  e.at = std::chrono::microseconds(std::llround(o.value("t").toDouble() * 1000.0));
  const auto key = [&e] {
    for (const auto& [kind, name] : kKindKeys) {
      if (kind == e.kind) {
        return name;
      }
    }
    return "";
  }();
  const QJsonValue value = o.value(key);
  switch (e.kind) {
    case Kind::Open:
      e.text = value.toString().toStdString();
      e.number = o.value("port").toInt();
      e.device = o.value("device").toString().toStdString();
      e.on = !o.contains("failed");
      e.reason = o.value("failed").toString().toStdString();
      break;
    case Kind::Close:
    case Kind::Discard:
    case Kind::Lost:
      break;
    case Kind::Rts:
    case Kind::Dtr:
      e.on = value.toBool();
      break;
    case Kind::Echo:
    case Kind::Input:
      e.bytes = bytesOf(value, where.c_str());
      e.dropped = o.value("dropped").toBool();
      for (const QJsonValue& run : o.value("arrivals").toArray()) {
        const double after = run.toArray().at(0).toDouble();
        // An index past the array's end gives an undefined value, which reads as 0, so a run
        // without its count, such as [0.5], fails the check below.
        const int count = run.toArray().at(1).toInt();
        if (after < 0 || count < 1) {
          throw TraceError(where + ": \"arrivals\" holds [milliseconds, count] runs");
        }
        e.arrivals.emplace_back(std::chrono::microseconds(std::llround(after * 1000.0)), count);
      }
      for (const QJsonValue& mark : o.value("parityErrors").toArray()) {
        e.parityErrors.push_back(static_cast<std::size_t>(mark.toInt()));
      }
      break;
    case Kind::Write:
    case Kind::Atr:
    case Kind::Command:
    case Kind::Response:
      e.bytes = bytesOf(value, where.c_str());
      break;
    case Kind::LineEvent:
      e.number = value.toInt();
      break;
    case Kind::Status:
      e.value = value.toInt();
      e.number = o.value("address").toInt();
      break;
    case Kind::Session:
      e.reason = value.toString().toStdString();
      break;
    case Kind::Failure:
      e.text = value.toString().toStdString();
      e.reason = o.value("reason").toString().toStdString();
      // eventJson writes `text` unchecked, so a new failure word must be added here as well, or
      // traces holding it can no longer be loaded.
      if (e.text != "lost" && e.text != "unreadable" && e.text != "tooLong") {
        throw TraceError(where + ": \"failure\" is lost, unreadable or tooLong");
      }
      break;
  }
  return e;
}

}  // namespace

QByteArray TraceJson(const ReadTrace& trace) {
  // Written by hand around the events, so that each event stands on a line of its own.
  const auto compact = [](const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
  };
  QByteArray text = "{\"" + QByteArray(kTraceKey) + "\": " + QByteArray::number(kTraceFormat);
  // compact yields {"v":"1.2"}; dropping the first five characters and the closing brace leaves
  // "1.2", quoted and escaped by Qt.
  text += ",\n \"version\": " +
          compact({{"v", QString::fromStdString(trace.version)}}).mid(5).chopped(1);
  text += ",\n \"reader\": " + compact({{"kind", QString::fromStdString(trace.readerKind)},
                                        {"name", QString::fromStdString(trace.readerName)}});
  text += ",\n \"masked\": " + QByteArray(trace.masked ? "true" : "false");
  text += ",\n \"reads\": [";
  for (std::size_t r = 0; r < trace.reads.size(); ++r) {
    const TracedRead& read = trace.reads[r];
    text += r == 0 ? "\n  {" : ",\n  {";
    text += "\"outcome\": " + compact({{"title", QString::fromStdString(read.outcome.title)},
                                       {"reason", QString::fromStdString(read.outcome.reason)}});
    text += ",\n   \"events\": [";
    for (std::size_t i = 0; i < read.events.size(); ++i) {
      // "t" first, then the kind: QJsonObject would sort it among the others.
      text += (i == 0 ? "\n    " : ",\n    ");
      // mid(1) drops the event's opening brace so that its fields follow the time:
      // {"t":1.234,"rts":true}. This relies on eventJson returning at least the kind's key; an
      // empty object would leave a stray comma.
      text += "{\"t\":" + QByteArray::number(milliseconds(read.events[i].at), 'f', 3) + "," +
              compact(eventJson(read.events[i])).mid(1);
    }
    text += "]}";
  }
  text += "]}\n";
  return text;
}

// Text that is not JSON gives an empty object and so false. The format number is not looked at
// here; ParseTrace refuses a wrong one.
bool LooksLikeTrace(const QByteArray& json) {
  return QJsonDocument::fromJson(json).object().contains(kTraceKey);
}

ReadTrace ParseTrace(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    throw TraceError("not JSON: " + error.errorString().toStdString());
  }
  const QJsonObject o = document.object();
  if (o.value(kTraceKey).toInt() != kTraceFormat) {
    throw TraceError("\"" + std::string(kTraceKey) + "\" is not " + std::to_string(kTraceFormat));
  }
  ReadTrace trace;
  trace.version = o.value("version").toString().toStdString();
  trace.readerKind = o.value("reader").toObject().value("kind").toString().toStdString();
  trace.readerName = o.value("reader").toObject().value("name").toString().toStdString();
  // Without a plain true or false here the trace counts as masked.
  trace.masked = o.value("masked").toBool(true);
  if (trace.readerKind != "com" && trace.readerKind != "serial" && trace.readerKind != "pcsc") {
    throw TraceError("\"reader\": \"kind\" is com, serial or pcsc");
  }
  const QJsonArray reads = o.value("reads").toArray();
  for (qsizetype r = 0; r < reads.size(); ++r) {
    const QJsonObject read = reads[r].toObject();
    TracedRead traced;
    traced.outcome.title = read.value("outcome").toObject().value("title").toString().toStdString();
    traced.outcome.reason =
        read.value("outcome").toObject().value("reason").toString().toStdString();
    const QJsonArray events = read.value("events").toArray();
    for (qsizetype i = 0; i < events.size(); ++i) {
      // Counted from 1 in the messages: r = 0 and i = 4 give "read 1, event 5".
      traced.events.push_back(
          parseEvent(events[i].toObject(),
                     "read " + std::to_string(r + 1) + ", event " + std::to_string(i + 1)));
    }
    trace.reads.push_back(std::move(traced));
  }
  // A missing "reads" ends here too, as an empty array. A read without events is accepted.
  if (trace.reads.empty()) {
    throw TraceError("\"reads\": no read in the trace");
  }
  return trace;
}

ReadTrace LoadTrace(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    throw TraceError(file.errorString().toStdString());
  }
  // Checked before readAll, so that an oversized file is not drawn into memory; exactly 16 MiB
  // still passes.
  if (file.size() > kTraceLimit) {
    throw TraceError("larger than a trace can be");
  }
  return ParseTrace(file.readAll());
}

bool WriteTrace(const ReadTrace& trace, const std::string& path, std::string& whyNot) {
  const QByteArray text = TraceJson(trace);
  return WriteWholeFile(
      path, std::string_view(text.constData(), static_cast<std::size_t>(text.size())), whyNot);
}

}  // namespace borvista
