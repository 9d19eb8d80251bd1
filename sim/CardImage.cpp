// SPDX-License-Identifier: GPL-2.0-or-later
#include "CardImage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>
#include <cmath>

#include "ReaderLink.h"
#include "SafeText.h"

namespace borvista::sim {

namespace {

// Ends the parse by throwing CardImageError, so callers go on after a failed check without
// returning. The message is built from the key, the reason and the value as compact JSON, both key
// and value passed through QuotedPrefix.
[[noreturn]] void reject(const std::string& key, const QJsonValue& value, const std::string& why) {
  QJsonDocument doc = value.isObject()  ? QJsonDocument(value.toObject())
                      : value.isArray() ? QJsonDocument(value.toArray())
                                        : QJsonDocument(QJsonArray{value});
  std::string text = doc.toJson(QJsonDocument::Compact).toStdString();
  // A QJsonDocument holds only an object or an array, so a plain value was wrapped in an array of
  // one above. Its brackets come off again here: [300] is reported as 300.
  if (!value.isObject() && !value.isArray()) {
    text = text.substr(1, text.size() - 2);
  }
  throw CardImageError("card image: \"" + QuotedPrefix(key) + "\" " + why + ": " +
                       QuotedPrefix(text));
}

// Turns a JSON string of hex digits into bytes, for values and, wrapped in a QJsonValue, for
// member names too. Either letter case is accepted, and an empty string gives no bytes, so callers
// that need a certain length check it themselves.
Bytes hexBytes(const std::string& key, const QJsonValue& value) {
  if (!value.isString()) {
    reject(key, value, "must be a hex string");
  }
  std::string digits;
  for (QChar c : value.toString()) {
    if (c == ' ') {
      continue;
    }
    // The bound comes first because isxdigit is defined only for unsigned char values and EOF; a
    // wider character must not reach it.
    if (c.unicode() > 127 || !std::isxdigit(c.unicode())) {
      reject(key, value, "is not hex");
    }
    digits += static_cast<char>(c.unicode());
  }
  // Spaces are already gone, so they need not fall between bytes: "6A 83" and "6 A83" both give
  // four digits, while "6A8" is refused.
  if (digits.size() % 2 != 0) {
    reject(key, value, "has an odd number of hex digits");
  }
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // Two digits are one byte: "6A83" gives 0x6A, then 0x83. Every digit was checked above, so
    // stoi has nothing to throw for.
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

int integer(const std::string& key, const QJsonValue& value, int low, int high) {
  const double d = value.toDouble();
  // The range first: a huge number has no int to compare with.
  if (!value.isDouble() || d < low || d > high || d != std::floor(d)) {
    reject(key, value,
           "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(d);
}

Record record(const std::string& key, const QJsonValue& value) {
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    // The object must have exactly one member. An empty one, or one with further members, gets no
    // bytes here and so fails the length test below, which also refuses a status word that is not
    // two bytes.
    const Bytes sw = object.size() == 1 ? hexBytes(key + ".sw", object.value("sw")) : Bytes{};
    if (sw.size() != 2) {
      reject(key, value, "must be a hex record or {\"sw\": \"6A83\"}");
    }
    return Record(sw, true);
  }
  // The bytes convert to a Record with statusOnly false, so this is ordinary record content,
  // possibly empty.
  return hexBytes(key, value);
}

// Calls each(key, member name, member value) for every member of the object `value`, key
// being "name.member" for messages.
template <typename Each>
void forEachMember(const std::string& name, const QJsonValue& value, Each each) {
  if (!value.isObject()) {
    reject(name, value, "must be an object");
  }
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    each(name + "." + it.key().toStdString(), it.key(), it.value());
  }
}

// Reads an object of file key to array of records, both for the top-level `files` and for each
// application. The order of the array is the order of the records, and an empty array gives a file
// without records.
Files files(const std::string& name, const QJsonValue& value) {
  Files result;
  forEachMember(name, value,
                [&result](const std::string& key, const QString& id, const QJsonValue& member) {
                  if (!member.isArray()) {
                    reject(key, member, "must be an array of records");
                  }
                  std::vector<Record> records;
                  for (const QJsonValue& each : member.toArray()) {
                    records.push_back(record(key, each));
                  }
                  // Keys are stored in upper case but not checked as hex. Two that differ only in
                  // case share one entry, and the one visited later stays.
                  result[id.toUpper().toStdString()] = records;
                });
  return result;
}

std::map<std::string, Files> applications(const QJsonValue& value) {
  std::map<std::string, Files> result;
  forEachMember("applications", value,
                [&result](const std::string& key, const QString& name, const QJsonValue& member) {
                  // The identifier is the member's name, wrapped as a JSON value so that hexBytes
                  // can check it and report it like any other.
                  const Bytes aid = hexBytes(key, QJsonValue(name));
                  if (aid.empty() || aid.size() > 16) {
                    reject(key, QJsonValue(name),
                           "must be an application identifier of 1 to 16 bytes");
                  }
                  // The map key is made anew from the bytes, so the spacing and letter case of the
                  // name do not matter: "d2 76" and "D276" lead to the same entry.
                  result[HexText(std::string(aid.begin(), aid.end()))] = files(key, member);
                });
  return result;
}

// Block numbers from 1, as the keys of `responses` and `wtx` and the items of `resend`.
int blockNumber(const std::string& key, const QString& text) {
  bool ok = false;
  const int block = text.toInt(&ok);
  // toInt clears `ok` for text that is not a decimal number and for one too large for an int. "0"
  // converts but is refused here, since blocks count from 1.
  if (!ok || block < 1) {
    reject(key, QJsonValue(text), "must be a block number from 1");
  }
  return block;
}

std::map<std::uint8_t, Bytes> apduAnswers(const QJsonValue& value) {
  std::map<std::uint8_t, Bytes> result;
  forEachMember("apduAnswers", value,
                [&result](const std::string& key, const QString& ins, const QJsonValue& member) {
                  const Bytes code = hexBytes(key, QJsonValue(ins));
                  if (code.size() != 1) {
                    reject(key, QJsonValue(ins), "must be one instruction byte in hex");
                  }
                  // The name "B2" becomes the map key 0xB2. The answer's length is not checked, so
                  // an empty string is stored as an answer without bytes.
                  result[code[0]] = hexBytes(key, member);
                });
  return result;
}

std::map<int, Bytes> responses(const QJsonValue& value) {
  std::map<int, Bytes> result;
  forEachMember("responses", value,
                [&result](const std::string& key, const QString& block, const QJsonValue& member) {
                  // An empty string still makes an entry, which differs from having none: the
                  // block is then listed with no bytes to send.
                  result[blockNumber(key, block)] = hexBytes(key, member);
                });
  return result;
}

std::map<int, int> wtx(const QJsonValue& value) {
  std::map<int, int> result;
  forEachMember("wtx", value,
                [&result](const std::string& key, const QString& block, const QJsonValue& member) {
                  result[blockNumber(key, block)] = integer(key, member, 0, 255);
                });
  return result;
}

// Here block numbers are JSON numbers in an array, not member names, so integer checks them
// instead of blockNumber. A number given twice is kept once.
std::set<int> resend(const QJsonValue& value) {
  if (!value.isArray()) {
    reject("resend", value, "must be an array of block numbers");
  }
  std::set<int> result;
  for (const QJsonValue& each : value.toArray()) {
    result.insert(integer("resend", each, 1, 1'000'000));
  }
  return result;
}

LengthRule lengthRule(const QJsonValue& value) {
  // Comparing QJsonValues compares type as well as content, so a number, null or a differently
  // cased word matches neither rule and is rejected.
  if (value == QJsonValue("truncate")) {
    return LengthRule::Truncate;
  }
  if (value != QJsonValue("exact")) {
    reject("lengthRule", value, "must be \"truncate\" or \"exact\"");
  }
  return LengthRule::Exact;
}

// The line's faults: the keys "echo", "flips", "noise" and "silence". False for any other
// key.
bool lineFaultKey(const std::string& key, const QJsonValue& value, LineFaults& line);

}  // namespace

// Fills a CardImage from the JSON text. Each key sets a field of its own, so their order does not
// matter, and a key left out keeps the default from CardImage. The first fault throws, so a caller
// never gets a half-filled image.
CardImage parseCardImage(const std::string& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  if (doc.isNull()) {
    throw CardImageError("card image: not JSON: " + error.errorString().toStdString() +
                         " at offset " + std::to_string(error.offset));
  }
  if (!doc.isObject()) {
    throw CardImageError("card image: the top level must be an object");
  }
  const QJsonObject object = doc.object();
  // Checked before any value is read, so a missing key is reported ahead of a bad value elsewhere.
  for (const char* required : {"atr", "files"}) {
    if (!object.contains(required)) {
      throw CardImageError(std::string("card image: \"") + required + "\" is missing");
    }
  }
  CardImage image;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = it.key().toStdString();
    const QJsonValue& value = it.value();
    if (key == "atr") {
      image.atr = hexBytes(key, value);
    } else if (key == "port") {
      image.port = integer(key, value, 1, 4);
    } else if (key == "present") {
      if (!value.isBool()) {
        reject(key, value, "must be true or false");
      }
      image.present = value.toBool();
    } else if (key == "modemStatus") {
      image.modemStatus = integer(key, value, 0, 255);
    } else if (key == "lineEvent") {
      image.lineEvent = integer(key, value, 0, 255);
    } else if (key == "atrDelayMs") {
      image.atrDelayMs = integer(key, value, 0, 60000);
    } else if (key == "answerDelayMs") {
      image.answerDelayMs = integer(key, value, 0, 60000);
    } else if (key == "files") {
      image.files = files(key, value);
    } else if (key == "applications") {
      image.applications = applications(value);
    } else if (key == "lengthRule") {
      image.lengthRule = lengthRule(value);
    } else if (key == "chainAbove") {
      // 0, the default that never chains, cannot be written in the file: leaving the key out is
      // the way to get it.
      image.chainAbove = integer(key, value, 1, 254);
    } else if (key == "wtx") {
      image.wtx = wtx(value);
    } else if (key == "resend") {
      image.resend = resend(value);
    } else if (key == "apduAnswers") {
      image.apduAnswers = apduAnswers(value);
    } else if (key == "responses") {
      // The line's keys are tried last. lineFaultKey stores the value itself when the key is one
      // of its own; otherwise the key is unknown, and a misspelt one is an error instead of being
      // ignored.
      image.responses = responses(value);
    } else if (!lineFaultKey(key, value, image.line)) {
      reject(key, value, "is not a card-image key");
    }
  }
  return image;
}

CardImage loadCardImage(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    throw CardImageError("cannot read card image " + VisibleControls(path) + ": " +
                         file.errorString().toStdString());
  }
  // Read one byte past the bound: a device or a pipe has no size to ask for beforehand.
  const QByteArray json = file.read(kCardImageLimit + 1);
  // A file of exactly 1,048,576 bytes is still accepted; the one extra byte asked for above shows
  // that there is more. If nothing could be read, the empty text goes on and parseCardImage
  // refuses it as not JSON.
  if (json.size() > kCardImageLimit) {
    throw CardImageError("card image: larger than " + std::to_string(kCardImageLimit / 1024) +
                         " KiB");
  }
  return parseCardImage(json.toStdString());
}

}  // namespace borvista::sim

// The line's faults, apart from the card's own keys.
namespace borvista::sim {

namespace {

// Reads one entry of `flips`. Members left out keep LineFlip's defaults, so {"bits": [0]} flips
// the lowest bit of the first byte of block 1.
LineFlip lineFlip(const QJsonValue& value) {
  LineFlip flip;
  forEachMember("flips", value,
                [&flip](const std::string& key, const QString& name, const QJsonValue& member) {
                  if (name == "block") {
                    flip.block = integer(key, member, 1, 1'000'000);
                  } else if (name == "bits" && member.isArray()) {
                    for (const QJsonValue& bit : member.toArray()) {
                      // The highest bit allowed is 8 * 259 - 1 = 2071, which is bit 7 of byte 258
                      // (2071 / 8 = 258, remainder 7).
                      flip.bits.push_back(integer(key, bit, 0, 8 * 259 - 1));
                    }
                  } else if ((name == "echo" || name == "always") && member.isBool()) {
                    (name == "echo" ? flip.echo : flip.always) = member.toBool();
                  } else {
                    // Reached for an unknown name and also for a known one of the wrong type, such
                    // as "bits": 5. A bad "block" is reported by integer instead.
                    reject(key, member, "is not block, bits (array), echo or always (true/false)");
                  }
                });
  return flip;
}

// Shared by `noise` and `silence`, which differ only in the upper bound. `name` goes into the
// messages, so a bad value for block 3 is reported as "noise.3".
std::map<int, int> blockCounts(const std::string& name, const QJsonValue& value, int high) {
  std::map<int, int> result;
  forEachMember(
      name, value,
      [&result, high](const std::string& key, const QString& block, const QJsonValue& member) {
        result[blockNumber(key, block)] = integer(key, member, 0, high);
      });
  return result;
}

// A bad value under one of these keys throws, so false means only that the key is not a line
// fault, and `line` is then unchanged.
bool lineFaultKey(const std::string& key, const QJsonValue& value, LineFaults& line) {
  if (key == "echo") {
    if (!value.isBool()) {
      reject(key, value, "must be true or false");
    }
    line.echo = value.toBool();
  } else if (key == "flips") {
    if (!value.isArray()) {
      reject(key, value, "must be an array of {\"block\": n, \"bits\": [...]}");
    }
    for (const QJsonValue& each : value.toArray()) {
      line.flips.push_back(lineFlip(each));
    }
  } else if (key == "noise") {
    line.noise = blockCounts(key, value, 1'000'000);
  } else if (key == "silence") {
    // The bound is in milliseconds: 600,000 is ten minutes.
    line.silenceMs = blockCounts(key, value, 600'000);
  } else {
    return false;
  }
  return true;
}

}  // namespace

}  // namespace borvista::sim
