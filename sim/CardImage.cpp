#include "CardImage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>
#include <cmath>

namespace borvista::sim {

namespace {

[[noreturn]] void reject(const std::string& key, const QJsonValue& value, const std::string& why) {
  QJsonDocument doc = value.isObject()  ? QJsonDocument(value.toObject())
                      : value.isArray() ? QJsonDocument(value.toArray())
                                        : QJsonDocument(QJsonArray{value});
  std::string text = doc.toJson(QJsonDocument::Compact).toStdString();
  if (!value.isObject() && !value.isArray()) {
    text = text.substr(1, text.size() - 2);
  }
  throw CardImageError("card image: \"" + key + "\" " + why + ": " + text);
}

Bytes hexBytes(const std::string& key, const QJsonValue& value) {
  if (!value.isString()) {
    reject(key, value, "must be a hex string");
  }
  std::string digits;
  for (QChar c : value.toString()) {
    if (c == ' ') {
      continue;
    }
    if (c.unicode() > 127 || !std::isxdigit(c.unicode())) {
      reject(key, value, "is not hex");
    }
    digits += static_cast<char>(c.unicode());
  }
  if (digits.size() % 2 != 0) {
    reject(key, value, "has an odd number of hex digits");
  }
  Bytes bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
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

std::map<std::string, std::vector<Bytes>> files(const QJsonValue& value) {
  if (!value.isObject()) {
    reject("files", value, "must be an object");
  }
  std::map<std::string, std::vector<Bytes>> result;
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = "files." + it.key().toStdString();
    if (!it.value().isArray()) {
      reject(key, it.value(), "must be an array of records");
    }
    std::vector<Bytes> records;
    for (const QJsonValue& record : it.value().toArray()) {
      records.push_back(hexBytes(key, record));
    }
    result[it.key().toUpper().toStdString()] = records;
  }
  return result;
}

std::map<int, Bytes> responses(const QJsonValue& value) {
  if (!value.isObject()) {
    reject("responses", value, "must be an object");
  }
  std::map<int, Bytes> result;
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string key = "responses." + it.key().toStdString();
    bool ok = false;
    const int block = it.key().toInt(&ok);
    if (!ok || block < 1) {
      reject(key, QJsonValue(it.key()), "must be a block number from 1");
    }
    result[block] = hexBytes(key, it.value());
  }
  return result;
}

}  // namespace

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
      image.files = files(value);
    } else if (key == "responses") {
      image.responses = responses(value);
    } else {
      reject(key, value, "is not a card-image key");
    }
  }
  return image;
}

CardImage loadCardImage(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    throw CardImageError("cannot read card image " + path + ": " +
                         file.errorString().toStdString());
  }
  return parseCardImage(file.readAll().toStdString());
}

}  // namespace borvista::sim
