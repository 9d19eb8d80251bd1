// SPDX-License-Identifier: GPL-2.0-or-later
// The German sentence the window shows for each reason a read gives: every cause the
// troubleshooting list names, the PC/SC reasons, and a reason nobody foresaw.
#include <gtest/gtest.h>

#include "CardTransport.h"
#include "GermanReason.h"
#include "PcscErrors.h"

using namespace borvista;
using namespace std::chrono_literals;

namespace {

// The port number becomes the name in the sentences: with this choice a reason about /dev/ttyS0 is
// worded with COM1, and ComPortChoice(2) in the first table gives COM2 for /dev/ttyS1.
const ReaderChoice kCom1 = ComPortChoice(1);
// A serial device outside the COM numbering appears in the sentences by its path, bare and without
// quotation marks.
const ReaderChoice kUsb{ReaderChoice::Kind::SerialDevice, 0, "/dev/ttyUSB0", "/dev/ttyUSB0"};
// A PC/SC reader appears by its name in German quotation marks, „Virtual PCD 00 00“. The same name
// stands in straight quotes in the reasons below, so the two must be changed together.
const ReaderChoice kPcsc{ReaderChoice::Kind::Pcsc, 0, "Virtual PCD 00 00", "Virtual PCD 00 00"};
// Kept at file scope because the first table stores the bare pointer from what(), which is good
// only as long as this object lives. The 600 seconds do not show in the German sentence, which
// says just that the read took too long.
const ReadTooLong kReadTooLong(600s);
// The transport's reason when pcscd's polkit check refuses the program.
const std::string kRefused = "PC/SC reader \"Virtual PCD 00 00\": " + PcscRefusalReason();

}  // namespace

// Compares whole sentences, so a changed comma, quotation mark or piece of advice fails here. Some
// reasons, such as "no card answered", name no place at all. The COM1 in their sentence can
// therefore come only from the reader handed over beside the reason.
TEST(GermanReason, EachReasonHasItsSentence) {
  const struct {
    // The English reason as the read gives it, with any path, reader name or advice attached. The
    // advice is not translated word for word: "borvista --list-readers" turns into choosing the
    // reader under Setup.
    const char* reason;
    // Held by value, so a row can build its own choice, as the COM2 row does.
    ReaderChoice reader;
    const char* sentence;
  } cases[] = {
      // the troubleshooting list, in its order
      {"no card answered", kCom1,
       "An COM1 antwortet keine Karte. Stecken Sie die GeldKarte mit dem Chip voran ein, "
       "prüfen Sie unter Setup den Leser und wählen Sie erneut „Karte Lesen“."},
      {"/dev/ttyS0: No such file or directory — this PC has no such port: borvista "
       "--list-readers names the readers",
       kCom1,
       "Kein Kartenleser an COM1. Wählen Sie unter Setup den Leser, in dem die Karte steckt."},
      {"/dev/ttyS1: Input/output error — this PC has no such port: borvista --list-readers "
       "names the readers",
       ComPortChoice(2),
       "Kein Kartenleser an COM2. Wählen Sie unter Setup den Leser, in dem die Karte steckt."},
      {"/dev/ttyS0: Permission denied — is your user in the group dialout?", kCom1,
       "Kein Zugriff auf COM1. Nehmen Sie Ihren Benutzer in die Gruppe dialout auf (sudo "
       "adduser $USER dialout), melden Sie sich neu an und wählen Sie erneut „Karte Lesen“."},
      {"/dev/ttyUSB0 is in use by another program", kUsb,
       "/dev/ttyUSB0 wird von einem anderen Programm benutzt. Beenden Sie dieses Programm und "
       "wählen Sie erneut „Karte Lesen“."},
      {"the reader reports a fault: modem status register 0x3FE reads 0x10", kCom1,
       "Der Leser an COM1 meldet eine Störung im Modemstatus. Scheitert jedes Lesen nur mit dem "
       "Recht cap_sys_rawio, nehmen Sie es zapio-status wieder (sudo dpkg-reconfigure "
       "borvista) und wählen Sie erneut „Karte Lesen“."},
      {"the reader reports a fault on the ring line after the power-up", kCom1,
       "Der Leser an COM1 meldet eine Störung auf der RI-Leitung. Prüfen Sie Kabel und "
       "Stromversorgung des Lesers und wählen Sie erneut „Karte Lesen“."},
      {"/dev/ttyUSB0: the port was lost", kUsb,
       "Die Verbindung zu /dev/ttyUSB0 ist während des Lesens abgerissen. Stecken Sie den "
       "Adapter wieder ein und wählen Sie erneut „Karte Lesen“."},
      {"the port-access library libzapio.so or its entry inp cannot be loaded", kCom1,
       "Die Portzugriffsbibliothek libzapio.so fehlt. Installieren Sie Borvista neu."},
      {"the port-access file /usr/lib/borvista/libzapio.so.1 is not loaded: others may write "
       "/usr/lib/borvista",
       kCom1,
       "Borvista lädt eine Datei des Portzugriffs nicht, weil ein anderer Benutzer sie ändern "
       "könnte. Installieren Sie Borvista neu."},
      {"the card holds no purse application", kCom1,
       "Die Karte enthält keine GeldKarte-Börse. Stecken Sie eine GeldKarte ein und wählen Sie "
       "erneut „Karte Lesen“."},
      {kReadTooLong.what(), kCom1,
       "Das Lesen an COM1 dauerte zu lange und wurde abgebrochen. Stecken Sie die Karte neu ein "
       "und wählen Sie erneut „Karte Lesen“."},
      // PC/SC
      {"the reader does not echo", kCom1,
       "An COM1 hängt kein passiver Kartenleser: Er gibt die gesendeten Zeichen nicht zurück. "
       "Wählen Sie unter Setup den Leser, in dem die Karte steckt."},
      {"no valid T=1 block came", kCom1,
       "Von der Karte an COM1 kam keine gültige Antwort. Stecken Sie die Karte neu ein und "
       "wählen Sie erneut „Karte Lesen“."},
      {"the line to the card is garbled", kCom1,
       "Die Leitung zur Karte an COM1 ist gestört. Prüfen Sie Kabel und Leser und wählen Sie "
       "erneut „Karte Lesen“."},
      {"PC/SC reader \"Virtual PCD 00 00\": pcscd is not running", kPcsc,
       "pcscd läuft nicht. Installieren und starten Sie den PC/SC-Dienst (Paket pcscd) und "
       "wählen Sie erneut „Karte Lesen“."},
      {kRefused.c_str(), kPcsc,
       "pcscd weist Borvista ab: Seine Zugriffsprüfung (polkit) lässt nur die lokale "
       "Desktop-Sitzung den PC/SC-Dienst nutzen. Lesen Sie dort, oder bitten Sie den "
       "Administrator um die polkit-Regel org.debian.pcsc-lite.access_pcsc und wählen Sie "
       "erneut „Karte Lesen“."},
      {"PC/SC reader \"Virtual PCD 00 00\": no card", kPcsc,
       "Keine Karte im Leser „Virtual PCD 00 00“. Stecken Sie die GeldKarte ein und wählen Sie "
       "erneut „Karte Lesen“."},
      {"PC/SC reader \"Virtual PCD 00 00\": the reader is gone", kPcsc,
       "Der Leser „Virtual PCD 00 00“ ist nicht mehr da. Schließen Sie ihn wieder an oder "
       "wählen Sie unter Setup den Leser, in dem die Karte steckt."},
      // an unforeseen reason
      {"something new went wrong", kUsb,
       "Die Karte an /dev/ttyUSB0 ließ sich nicht lesen. Prüfen Sie Karte und Leser und wählen "
       "Sie erneut „Karte Lesen“."},
  };
  for (const auto& c : cases) {
    // The result is a string object, so this compares the text and not the pointer. EXPECT rather
    // than ASSERT lets the remaining rows run after a failure, and the printed reason tells which
    // row it was.
    EXPECT_EQ(GermanReason(c.reason, c.reader), c.sentence) << c.reason;
  }
}

// Each reason, the ones being worded elsewhere too, finds its own row and not a broader one:
// told apart by a word only its sentence has.
TEST(GermanReason, NarrowerReasonsAreNotTakenForBroaderOnes) {
  // The danger is in shared wording. "No such file or directory (opening again after the answer to
  // reset)" contains the text that elsewhere means a missing port, yet it must give the sentence
  // with "nach dem Reset" and not "Kein Kartenleser". A broader match tried first would swallow
  // such a row.
  const struct {
    // One cause may come in several wordings: "is pcscd installed and running?" has no reader
    // prefix and still must lead to "pcscd läuft nicht", as "pcscd is not running" does in the
    // table above.
    const char* reason;
    // Searched for as an exact, case-sensitive piece of the sentence, so rewording a sentence can
    // require a new word here.
    const char* word;
  } cases[] = {
      {"is pcscd installed and running? (sudo apt install pcscd)", "pcscd läuft nicht"},
      {"PC/SC reader \"Virtual PCD 00 00\": pcscd stopped", "wurde beendet"},
      {"/dev/ttyS0: No such file or directory (opening again after the answer to reset)",
       "nach dem Reset"},
      {"PC/SC reader \"Virtual PCD 00 00\": the card is in use by another program",
       "anderen Programm benutzt"},
      {"/dev/ttyUSB0: No such device or address", "Kein Kartenleser"},
      {"PC/SC reader \"Virtual PCD 00 00\": the card was removed: put it in again and read "
       "again",
       "gezogen"},
      {"PC/SC reader \"Virtual PCD 00 00\": the card does not answer: take it out and put it "
       "in again",
       "antwortet nicht"},
      {"the card does not answer", "antwortet nicht"},
      {"PC/SC reader \"Virtual PCD 00 00\": no card: put the GeldKarte in the reader",
       "Keine Karte im Leser"},
      {"the line to the card is garbled", "gestört"},
      {"the reader does not echo", "kein passiver Kartenleser"},
      {"no valid T=1 block came", "keine gültige Antwort"},
      {"PC/SC reader \"Virtual PCD 00 00\": the card has no power", "ohne Strom"},
      {"PC/SC reader \"Virtual PCD 00 00\": the card was reset by another program",
       "zurückgesetzt"},
      {"PC/SC reader \"Virtual PCD 00 00\": the card did not answer the command",
       "Befehl nicht beantwortet"},
      {"PC/SC reader \"Virtual PCD 00 00\": the card speaks neither T=0 nor T=1", "T=0"},
      {"PC/SC reader \"Virtual PCD 00 00\": no such reader", "nicht mehr da"},
  };
  for (const auto& c : cases) {
    // Each row is given the PC/SC reader, even those about serial ports. That does no harm,
    // because just the telling word is looked for and not the place named around it.
    EXPECT_NE(GermanReason(c.reason, kPcsc).find(c.word), std::string::npos) << c.reason;
  }
}

// A read without a chosen reader that found no card: what the PC/SC side held comes before
// what COM1 is on this PC (absent, not the user's to open, there without a card), then the
// next step for each; the group advice left out, and no „Com1“ to choose where there is none.
TEST(GermanReason, ANoCardFoundSaysWhatWasFoundAndWhereToLookNext) {
  // Same wording as the missing-port row of the first test. The last row below reaches the same
  // clause, "keinen Anschluss COM1", from a bare "Input/output error" without the advice behind
  // it.
  constexpr const char* kAbsent =
      "/dev/ttyS0: No such file or directory — this PC has no such port: borvista "
      "--list-readers names the readers";
  // Hides the file-level constant of the same name within this test: here it is the serial port
  // that refuses, not pcscd. It ends in the group question, which gives the dialout check in the
  // loop something to catch.
  constexpr const char* kRefused =
      "/dev/ttyS0: Permission denied — is your user in the group dialout?";
  // Starts with a space because it is appended to a finished sentence. Choosing COM1 explicitly
  // leads to the fuller answer: the same refusal, worded for a chosen COM1 in the first test,
  // names the group and the adduser command.
  constexpr const char* kChooseCom1 =
      " Steckt die Karte in einem Leser an COM1, wählen Sie unter Setup „Com1“ selbst aus, auch "
      "wenn es angehakt ist: Dann nennt Borvista den Weg zum Zugriff.";
  const struct {
    // Decides the first half of the sentence and the first advice: install the packages for
    // NoService, connect the reader for NoReader, insert the card for NoCard.
    PcscOffer offer;
    // What the try at COM1 gave, in the read's own English. "no card answered" adds a second piece
    // of advice after NoService, but not after NoCard, where inserting the card already serves
    // both places.
    const char* com1Reason;
    // A std::string, unlike in the other tables, because the NoReader row is joined from two parts
    // at run time and the row must own the result.
    std::string sentence;
  } cases[] = {
      {PcscOffer::NoService, kAbsent,
       "Keine Karte gefunden: Der PC/SC-Dienst für USB-Kartenleser läuft nicht, und dieser PC "
       "hat keinen Anschluss COM1. Installieren Sie die Pakete pcscd und libccid und wählen Sie "
       "erneut „Karte Lesen“."},
      {PcscOffer::NoService, "no card answered",
       "Keine Karte gefunden: Der PC/SC-Dienst für USB-Kartenleser läuft nicht, und an COM1 "
       "antwortet keine Karte. Installieren Sie die Pakete pcscd und libccid und wählen Sie "
       "erneut „Karte Lesen“. Steckt die Karte in einem Leser an COM1, stecken Sie sie mit dem "
       "Chip voran neu ein."},
      {PcscOffer::NoReader, kRefused,
       std::string("Keine Karte gefunden: Es ist kein USB-Kartenleser angeschlossen, und COM1 "
                   "darf Ihr Benutzer nicht öffnen. Schließen Sie den Leser an und wählen Sie "
                   "erneut „Karte Lesen“.") +
           kChooseCom1},
      {PcscOffer::NoCard, "no card answered",
       "Keine Karte gefunden: In keinem USB-Kartenleser steckt eine Karte, und an COM1 antwortet "
       "keine. Stecken Sie die GeldKarte mit dem Chip voran ein und wählen Sie erneut „Karte "
       "Lesen“."},
      {PcscOffer::NoCard, "/dev/ttyS0: Input/output error",
       "Keine Karte gefunden: In keinem USB-Kartenleser steckt eine Karte, und dieser PC hat "
       "keinen Anschluss COM1. Stecken Sie die GeldKarte mit dem Chip voran ein und wählen Sie "
       "erneut „Karte Lesen“."},
  };
  for (const auto& c : cases) {
    // Two functions have to agree here: GermanReason receives no PcscOffer, so the text made by
    // NoCardFoundReason must carry enough to tell both the offer and the state of COM1. Changing
    // the wording in one means changing the other.
    const std::string reason = NoCardFoundReason(c.offer, c.com1Reason);
    // Checked on the reason itself, before translation, so the group advice cannot slip through to
    // any other place that shows the reason.
    EXPECT_EQ(reason.find("dialout"), std::string::npos) << reason;
    EXPECT_EQ(GermanReason(reason, kCom1), c.sentence) << reason;
  }
  // The advice "take it out and put it in again" also ends the reason for a card that does not
  // answer. The words before it must decide, and here they call for the busy sentence.
  EXPECT_EQ(GermanReason("PC/SC reader \"Virtual PCD 00 00\": the card is still busy with the "
                         "last command: take it out and put it in again",
                         kPcsc),
            "Die Karte im Leser „Virtual PCD 00 00“ ist noch mit dem letzten Befehl beschäftigt. "
            "Nehmen Sie sie heraus, stecken Sie sie wieder ein und wählen Sie erneut „Karte "
            "Lesen“.");
  // The test above looks just for "wurde beendet"; this one fixes the full sentence. The reader's
  // name is dropped, since the service is at fault and not the reader, and so is the systemctl
  // command.
  EXPECT_EQ(GermanReason("PC/SC reader \"Virtual PCD 00 00\": pcscd stopped: start it again "
                         "(sudo systemctl start pcscd)",
                         kPcsc),
            "pcscd wurde beendet. Starten Sie den PC/SC-Dienst pcscd wieder und wählen Sie erneut "
            "„Karte Lesen“.");
  // Three names show both joints of the list: a comma between the first two and „und“ before the
  // last. The leading space lets the result follow another sentence directly.
  EXPECT_EQ(GermanCardsElsewhere({"A 00 00", "B 00 00", "C 00 00"}),
            " Karten stecken in den Lesern „A 00 00“, „B 00 00“ und „C 00 00“: Wählen Sie einen "
            "davon unter Setup.");
}

TEST(GermanReason, TheReadersOwnNameIsNotTakenForAReason) {
  // The name contains "no card answered", which is itself the first reason in the first table.
  const ReaderChoice odd{ReaderChoice::Kind::Pcsc, 0, "no card answered 00 00", ""};
  // A search through the whole text would find "no card answered" inside the quotes and report a
  // silent card. What counts is the part after the quoted name, "the reader is gone".
  EXPECT_EQ(GermanReason("PC/SC reader \"no card answered 00 00\": the reader is gone", odd),
            "Der Leser „no card answered 00 00“ ist nicht mehr da. Schließen Sie ihn wieder an "
            "oder wählen Sie unter Setup den Leser, in dem die Karte steckt.");
}

// A file the window could not save: the system's common causes in German, any other as the
// system said it, and always what to do.
TEST(GermanReason, ASaveThatFailedSaysWhyAndWhatToDo) {
  const struct {
    // Usually "cannot write", the path, a colon and the system's text. The last row has no such
    // prefix and must come through whole.
    const char* whyNot;
    // Written without a full stop, which the loop adds before the closing advice. For an unlisted
    // cause just the system's text follows "Grund: ", so "cannot write /x/k.pdf: Disk quota
    // exceeded" leaves "Disk quota exceeded".
    const char* cause;
  } cases[] = {
      {"cannot write /x/k.pdf: Permission denied", "In diesen Ordner dürfen Sie nicht schreiben"},
      {"cannot write /x/k.pdf: No such file or directory", "Diesen Ordner gibt es nicht"},
      {"cannot write /x/k.pdf: No space left on device", "Der Datenträger ist voll"},
      {"cannot write /x/k.pdf: Read-only file system", "Der Datenträger ist schreibgeschützt"},
      {"cannot write /x/k.pdf: Disk quota exceeded", "Grund: Disk quota exceeded"},
      {"the PDF cannot be written", "Grund: the PDF cannot be written"},
  };
  for (const auto& c : cases) {
    // The path is passed separately and must appear once, in the opening sentence; a prefix left
    // in the cause would repeat it and fail the comparison.
    EXPECT_EQ(GermanSaveFailure("/x/k.pdf", c.whyNot),
              std::string("Die Datei /x/k.pdf konnte nicht gespeichert werden. ") + c.cause +
                  ". Wählen Sie einen anderen Ordner oder Namen.")
        << c.whyNot;
  }
}
