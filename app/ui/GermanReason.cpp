// SPDX-License-Identifier: GPL-2.0-or-later
#include "GermanReason.h"

#include <algorithm>
#include <array>
#include <utility>

namespace borvista {

namespace {

// What a reason says, as a part of its text, and the sentence for it; "%1" is the reader.
// The first row whose part the reason holds wins, so the narrower parts come first.
struct ReasonSentence {
  // Matched as a case-sensitive substring anywhere in the English reason, so a change to the
  // wording of those reasons must be repeated here, or the read falls back to kGeneral.
  std::string_view part;
  // May hold two marks that filledIn replaces: "%1" for the reader and "%A" for kAgain. A sentence
  // ending in "%A" has no full stop of its own, because kAgain brings it.
  std::string_view sentence;
};

// Begins with a space and " und" so that it continues an instruction already given; whatever
// stands before it must end without a full stop.
constexpr std::string_view kAgain = " und wählen Sie erneut „Karte Lesen“.";
// Shared by two rows of kSentences, so that a service that is not installed and one that is not
// running get the same advice.
constexpr std::string_view kNoPcscd =
    "pcscd läuft nicht. Installieren und starten Sie den PC/SC-Dienst (Paket pcscd)%A";
// "$USER" is meant for the user's shell and reaches the window unchanged, since filledIn replaces
// only "%1" and "%A".
constexpr std::string_view kNoAccess =
    "Kein Zugriff auf %1. Nehmen Sie Ihren Benutzer in die Gruppe dialout auf (sudo adduser "
    "$USER dialout), melden Sie sich neu an%A";
// Ends in a full stop instead of "%A": the advice is to choose another reader, not to repeat the
// read with this one.
constexpr std::string_view kNoReader =
    "Kein Kartenleser an %1. Wählen Sie unter Setup den Leser, in dem die Karte steckt.";
constexpr std::string_view kReaderGone =
    "Der Leser %1 ist nicht mehr da. Schließen Sie ihn wieder an oder wählen Sie unter Setup "
    "den Leser, in dem die Karte steckt.";
constexpr std::string_view kTooLong =
    "Das Lesen an %1 dauerte zu lange und wurde abgebrochen. Stecken Sie die Karte neu ein%A";

// Order matters where one part contains another or a reason holds two parts. "no card answered"
// contains "no card", so it must stay above it; below it, its row would never be reached. Likewise
// "again after the answer to reset" stands above the system's error texts, so that it wins when a
// reason holds both. to_array counts the rows, so a new one needs no size changed.
constexpr std::array kSentences = std::to_array<ReasonSentence>({
    {"still busy with the last command",
     "Die Karte im Leser %1 ist noch mit dem letzten Befehl beschäftigt. Nehmen Sie sie heraus, "
     "stecken Sie sie wieder ein%A"},
    // pcscd itself
    {"org.debian.pcsc-lite.access_pcsc",
     "pcscd weist Borvista ab: Seine Zugriffsprüfung (polkit) lässt nur die lokale "
     "Desktop-Sitzung den PC/SC-Dienst nutzen. Lesen Sie dort, oder bitten Sie den "
     "Administrator um die polkit-Regel org.debian.pcsc-lite.access_pcsc%A"},
    {"pcscd installed and running", kNoPcscd},
    {"pcscd is not running", kNoPcscd},
    {"pcscd stopped", "pcscd wurde beendet. Starten Sie den PC/SC-Dienst pcscd wieder%A"},
    // opening the port
    {"again after the answer to reset",
     "%1 ließ sich nach dem Reset der Karte nicht wieder öffnen. Prüfen Sie den Leser%A"},
    {"in use by another program",
     "%1 wird von einem anderen Programm benutzt. Beenden Sie dieses Programm%A"},
    {"group dialout", kNoAccess},
    {"Permission denied", kNoAccess},
    {"No such file or directory", kNoReader},
    {"No such device", kNoReader},      // also "... or address"
    {"Input/output error", kNoReader},  // a ttyS node with no UART behind it
    {"the serial port cannot be opened",
     "%1 lässt sich nicht öffnen. Wählen Sie unter Setup den Leser, in dem die Karte steckt."},
    // the reader's lines and the port-access library
    {"is not loaded",
     "Borvista lädt eine Datei des Portzugriffs nicht, weil ein anderer "
     "Benutzer sie ändern könnte. Installieren Sie Borvista neu."},
    {"libzapio", "Die Portzugriffsbibliothek libzapio.so fehlt. Installieren Sie Borvista neu."},
    {"ring line",
     "Der Leser an %1 meldet eine Störung auf der RI-Leitung. Prüfen Sie Kabel und "
     "Stromversorgung des Lesers%A"},
    {"modem status register",
     "Der Leser an %1 meldet eine Störung im Modemstatus. Scheitert jedes Lesen nur mit dem "
     "Recht cap_sys_rawio, nehmen Sie es zapio-status wieder (sudo dpkg-reconfigure "
     "borvista)%A"},
    {"the port was lost",
     "Die Verbindung zu %1 ist während des Lesens abgerissen. Stecken Sie "
     "den Adapter wieder ein%A"},
    {"does not echo",
     "An %1 hängt kein passiver Kartenleser: Er gibt die gesendeten Zeichen "
     "nicht zurück. Wählen Sie unter Setup den Leser, in dem die Karte steckt."},
    {"garbled", "Die Leitung zur Karte an %1 ist gestört. Prüfen Sie Kabel und Leser%A"},
    {"no valid T=1 block",
     "Von der Karte an %1 kam keine gültige Antwort. Stecken Sie die "
     "Karte neu ein%A"},
    // the card
    {"no card answered",
     "An %1 antwortet keine Karte. Stecken Sie die GeldKarte mit dem Chip "
     "voran ein, prüfen Sie unter Setup den Leser%A"},
    {"holds no purse",
     "Die Karte enthält keine GeldKarte-Börse. Stecken Sie eine GeldKarte "
     "ein%A"},
    {"no card", "Keine Karte im Leser %1. Stecken Sie die GeldKarte ein%A"},
    {"the card was removed",
     "Die Karte wurde während des Lesens aus dem Leser %1 gezogen. "
     "Stecken Sie sie wieder ein%A"},
    {"the card does not answer",
     "Die Karte im Leser %1 antwortet nicht. Stecken Sie sie mit "
     "dem Chip voran neu ein%A"},
    {"did not answer the command",
     "Die Karte im Leser %1 hat einen Befehl nicht beantwortet. "
     "Stecken Sie sie neu ein%A"},
    {"the card has no power", "Die Karte im Leser %1 ist ohne Strom. Stecken Sie sie neu ein%A"},
    {"reset by another program",
     "Ein anderes Programm hat die Karte im Leser %1 "
     "zurückgesetzt. Beenden Sie es%A"},
    {"neither T=0 nor T=1",
     "Die Karte im Leser %1 spricht weder T=0 noch T=1: Sie ist keine "
     "GeldKarte. Stecken Sie eine GeldKarte ein%A"},
    {"no such reader", kReaderGone},
    {"the reader is gone", kReaderGone},
    // the whole read
    {"took longer than", kTooLong},
});

// The fallback of GermanReason when no row of kSentences matches; it names the reader but claims
// no cause.
constexpr std::string_view kGeneral =
    "Die Karte an %1 ließ sich nicht lesen. Prüfen Sie Karte und Leser%A";

// Copies the sentence in one pass and replaces the marks on the way. The inserted text is not
// scanned again, so a reader whose name holds "%A" or "%1" appears as it is.
std::string filledIn(std::string_view sentence, std::string_view reader) {
  std::string text;
  for (std::size_t at = 0; at < sentence.size(); ++at) {
    // The bounds check comes before the look at the next character, so a "%" at the very end is
    // copied as it stands, as is one followed by any character but "1" or "A".
    if (sentence[at] == '%' && at + 1 < sentence.size() &&
        std::string_view("1A").find(sentence[at + 1]) != std::string_view::npos) {
      text += sentence[at + 1] == '1' ? reader : kAgain;
      // Skips the mark's second character; the loop's own step skips the "%".
      ++at;
    } else {
      text += sentence[at];
    }
  }
  return text;
}

// The sentence for a read without a chosen reader that found no card (NoCardFoundReason):
// what the PC/SC side held and what COM1 is on this PC, then the next step for each; empty
// for any other reason.
std::string noCardFoundSentence(std::string_view said) {
  // The empty result tells GermanReason to go on to its table.
  if (!said.starts_with("no card found: ")) {
    return {};
  }
  struct Offer {
    std::string_view part, found, step;
  };
  // Neither found nor step ends in punctuation: the code below sets the comma, the full stop and
  // kAgain around them.
  static constexpr std::array<Offer, 3> kOffers = {{
      {"no PC/SC service", "Der PC/SC-Dienst für USB-Kartenleser läuft nicht",
       "Installieren Sie die Pakete pcscd und libccid"},
      {"no PC/SC reader found", "Es ist kein USB-Kartenleser angeschlossen",
       "Schließen Sie den Leser an"},
      {"no PC/SC reader holds", "In keinem USB-Kartenleser steckt eine Karte",
       "Stecken Sie die GeldKarte mit dem Chip voran ein"},
  }};
  // The last offer doubles as the default, so a reason that names none of the three parts is
  // treated as one where the USB readers are empty.
  const Offer* offer = &kOffers.back();
  for (const Offer& o : kOffers) {
    if (said.find(o.part) != std::string_view::npos) {
      offer = &o;
      break;
    }
  }
  const bool noCardInUsb = offer == &kOffers.back();
  // What COM1 said: a port this PC lacks, one the user may not open, or one that is there.
  const std::string_view com1 = said.substr(std::min(said.find("COM1 gave "), said.size()));
  // These are the same three texts that lead to kNoReader in kSentences. They are looked for only
  // after "COM1 gave ", so the same words in the PC/SC part do not count. Without that phrase com1
  // is empty, and COM1 is taken as present but without an answer.
  const bool absent = com1.find("No such file or directory") != std::string_view::npos ||
                      com1.find("No such device") != std::string_view::npos ||
                      com1.find("Input/output error") != std::string_view::npos;
  const bool refused = com1.find("Permission denied") != std::string_view::npos;
  std::string sentence = "Keine Karte gefunden: " + std::string(offer->found) + ", und ";
  // An absent port takes precedence over a refused one. After "In keinem USB-Kartenleser steckt
  // eine Karte, und" the noun is already there, so "an COM1 antwortet keine" suffices; the other
  // two offers need "keine Karte" in full.
  sentence += absent    ? "dieser PC hat keinen Anschluss COM1"
              : refused ? "COM1 darf Ihr Benutzer nicht öffnen"
                        : (noCardInUsb ? "an COM1 antwortet keine" : "an COM1 antwortet keine Karte");
  sentence += ". " + std::string(offer->step) + std::string(kAgain);
  if (refused) {
    // The group advice is for a port the user chose: choosing it, checked or not, brings it.
    sentence +=
        " Steckt die Karte in einem Leser an COM1, wählen Sie unter Setup „Com1“ selbst aus, "
        "auch wenn es angehakt ist: Dann nennt Borvista den Weg zum Zugriff.";
  } else if (!absent && !noCardInUsb) {
    // Left out when noCardInUsb is set, because that offer's step already tells the user to insert
    // the card chip first.
    sentence += " Steckt die Karte in einem Leser an COM1, stecken Sie sie mit dem Chip voran "
                "neu ein.";
  }
  return sentence;
}

}  // namespace

std::string ReaderInSentence(const ReaderChoice& reader) {
  switch (reader.kind) {
    case ReaderChoice::Kind::ComPort:
      return "COM" + std::to_string(reader.portNumber);
    case ReaderChoice::Kind::SerialDevice:
      return reader.name;
    case ReaderChoice::Kind::Pcsc:
      return "„" + reader.name + "“";
  }
  // Reached only when kind is none of the cases above; the reader then has an empty name in the
  // sentence.
  return {};
}

namespace {

// „A“, „B“ und „C“.
std::string quotedNames(const std::vector<std::string>& readers) {
  std::string list;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    // With two names the second is already the last, which gives „A“ und „B“ without a comma. An
    // empty list yields empty text.
    list += i == 0 ? "" : i + 1 == readers.size() ? " und " : ", ";
    list += "„" + readers[i] + "“";
  }
  return list;
}

}  // namespace

std::string GermanChooseAmong(const std::vector<std::string>& readers) {
  return "Karten stecken in mehreren Lesern: " + quotedNames(readers) +
         ". Wählen Sie unter Setup den Leser, der gelesen werden soll, und wählen Sie erneut "
         "„Karte Lesen“.";
}

// Both forms start with a space because the text is appended to a finished sentence. The list
// should hold at least one name: an empty one takes the plural form and names no reader.
std::string GermanCardsElsewhere(const std::vector<std::string>& readers) {
  if (readers.size() == 1) {
    return " Eine Karte steckt im Leser " + quotedNames(readers) +
           ": Wählen Sie ihn unter Setup, um sie zu lesen.";
  }
  return " Karten stecken in den Lesern " + quotedNames(readers) +
         ": Wählen Sie einen davon unter Setup.";
}

std::string GermanSaveFailure(std::string_view file, std::string_view whyNot) {
  // The system's words for the common causes; any other is given as the system said it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCauses = {{
      {"Permission denied", "In diesen Ordner dürfen Sie nicht schreiben"},
      {"No such file or directory", "Diesen Ordner gibt es nicht"},
      {"No space left on device", "Der Datenträger ist voll"},
      {"Read-only file system", "Der Datenträger ist schreibgeschützt"},
      {"Is a directory", "Unter diesem Namen steht ein Ordner"},
  }};
  std::string cause;
  for (const auto& [said, german] : kCauses) {
    // Compared with the end only, so that a file name holding such words earlier in the message
    // does not match. No entry is the ending of another, so at most one can match and the loop
    // needs no break.
    if (whyNot.ends_with(said)) {
      cause = german;
    }
  }
  if (cause.empty()) {
    // The last ": " is taken because the file name may contain one too: "cannot write a: b.pdf:
    // File too large" gives "Grund: File too large". Text without a colon is used whole.
    const std::size_t colon = whyNot.rfind(": ");
    cause = "Grund: " +
            std::string(colon == std::string_view::npos ? whyNot : whyNot.substr(colon + 2));
  }
  return "Die Datei " + std::string(file) + " konnte nicht gespeichert werden. " + cause +
         ". Wählen Sie einen anderen Ordner oder Namen.";
}

std::string GermanReason(std::string_view reason, const ReaderChoice& reader) {
  // A reader's own name may hold any words: only the rest of the reason is matched.
  std::string said(reason);
  // Only the first occurrence is removed. A reader called "no card reader", for example, would
  // otherwise match the "no card" row whatever had failed. The name still reaches the sentence,
  // since ReaderInSentence takes it from the reader.
  if (const std::size_t at = reader.name.empty() ? std::string::npos : said.find(reader.name);
      at != std::string::npos) {
    said.erase(at, reader.name.size());
  }
  // Must come before the table: a reason starting with "no card found: " also contains "no card"
  // and may quote "Permission denied", so some row would match and give advice for a single chosen
  // reader.
  if (std::string noCard = noCardFoundSentence(said); !noCard.empty()) {
    return noCard;
  }
  const std::string named = ReaderInSentence(reader);
  for (const ReasonSentence& row : kSentences) {
    if (said.find(row.part) != std::string::npos) {
      return filledIn(row.sentence, named);
    }
  }
  return filledIn(kGeneral, named);
}

}  // namespace borvista
