// SPDX-License-Identifier: GPL-2.0-or-later
#include "Form1.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QShortcut>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <iostream>

#include "BankCode.h"
#include "Form2.h"
#include "GermanReason.h"
#include "LogColumns.h"
#include "Masking.h"
#include "PdfRecord.h"
#include "SafeText.h"
#include "Style.h"
#include "TraceFile.h"
#include "Twips.h"

namespace borvista {

namespace {

// The bank behind a bank code (BankDescription); what the code tells where `banks` is none.
std::string bankNamed(const BankDirectory* banks, std::string_view code) {
  return BankDescription(banks ? *banks : static_cast<const BankDirectory&>(NoBanks()), code);
}

struct BoxPlace {
  int labelLeft, labelTop, labelWidth, labelHeight;
  ValueBox box;
  int boxLeft, boxTop, boxWidth;
};

constexpr int kBoxHeight = 288;
constexpr int kClientWidth = 9045;

// Three columns of four caption labels, each with its value box to the right (twips).
constexpr std::array<BoxPlace, kValueBoxCount> kBoxPlaces = {{
    {240, 120, 1212, 252, ValueBox::CardNumber, 1560, 120, 1332},
    {240, 480, 1212, 252, ValueBox::PurseBankCode, 1560, 480, 1332},
    {240, 840, 852, 252, ValueBox::ShortBankCode, 1560, 840, 1332},
    {240, 1200, 1212, 252, ValueBox::PurseAccount, 1560, 1200, 1332},
    {3360, 120, 1092, 252, ValueBox::CardType, 4680, 120, 1092},
    {3360, 480, 1335, 255, ValueBox::Activated, 4680, 480, 1092},
    {3360, 840, 852, 252, ValueBox::ValidUntil, 4680, 840, 1092},
    {3360, 1200, 1092, 252, ValueBox::Balance, 4680, 1200, 1092},
    {6120, 120, 1092, 252, ValueBox::CountryCode, 7560, 120, 1212},
    {6120, 480, 1092, 252, ValueBox::Currency, 7560, 480, 1212},
    {6120, 840, 1332, 252, ValueBox::MaxBalance, 7560, 840, 1212},
    {6120, 1200, 1452, 252, ValueBox::MaxTransaction, 7560, 1200, 1212},
}};

// Left edge and width of each column heading (twips), in the order of the grid's headings.
struct HeadingPlace {
  int left, width;
};

constexpr int kHeadingHeight = 252;
constexpr int kLoadHeadingTop = 1680;
constexpr int kPurchaseHeadingTop = 2760;
constexpr std::array<HeadingPlace, kLoadLogHeadings.size()> kLoadHeadingPlaces = {
    {{240, 372}, {720, 492}, {1800, 612}, {2520, 732}, {3360, 1092}, {5040, 972}, {7080, 1692}}};
constexpr std::array<HeadingPlace, kPurchaseLogHeadings.size()> kPurchaseHeadingPlaces = {
    {{240, 372},
     {720, 492},
     {1800, 612},
     {2520, 732},
     {3360, 1092},
     {5040, 1212},
     {7080, 732},
     {7920, 1092}}};

// Keyboard order: the grids, then the boxes down each column.
constexpr std::array<ValueBox, kValueBoxCount> kTabOrder = {
    ValueBox::CardNumber,   ValueBox::PurseBankCode,  ValueBox::ShortBankCode,
    ValueBox::PurseAccount, ValueBox::Activated,      ValueBox::ValidUntil,
    ValueBox::Balance,      ValueBox::MaxTransaction, ValueBox::MaxBalance,
    ValueBox::Currency,     ValueBox::CountryCode,    ValueBox::CardType};

// The busy cursor stays up at least this long, so that a read that fails at once is still
// seen to have run.
constexpr int kBusyCursorMinimumMs = 200;

// The value boxes: a thin grey frame with a pixel of room inside it, where the focus ring
// goes (ValueBoxField); nothing moves when the focus comes.
constexpr char kValueBoxStyle[] = "QLineEdit { border: 1px solid #808080; padding: 0 1px; }";

// A value box whose focus ring is the only sign of the focus (read-only: no text cursor): a
// dark line over the frame, seen against the grey around it, and a line of the text colour
// inside, seen against the box's own background under any palette.
class ValueBoxField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  // Some styles (Adwaita: 8 pixels left and right, 2 above and below) give every line edit text
  // margins for a rounded frame of their own; this box draws its own thin frame, and in its 73
  // pixels such margins leave too little room: "Börsenkarte" would scroll to "rsenkarte".
  bool event(QEvent* event) override {
    const bool handled = QLineEdit::event(event);
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
      setTextMargins(QMargins());
    }
    return handled;
  }

  // An empty box has nothing to select or to put a cursor in; taking the focus without
  // either lets a screen reader hear of the focus first and say the caption (Orca, hearing of
  // a cursor first, says nothing for an empty box).
  void focusInEvent(QFocusEvent* event) override {
    if (text().isEmpty()) {
      QWidget::focusInEvent(event);
      update();
    } else {
      QLineEdit::focusInEvent(event);
    }
  }

  void paintEvent(QPaintEvent* event) override {
    QLineEdit::paintEvent(event);
    if (hasFocus()) {
      QPainter painter(this);
      paintOutline(painter, rect(), kFocusRingOuter);
      paintOutline(painter, rect().adjusted(1, 1, -1, -1), palette().color(QPalette::Text));
    }
  }
};

QLabel* caption(QWidget* parent, const char* text, int left, int top, int width, int height) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  placeInTwips(label, left, top, width, height);
  setTextColour(label, Qt::black);
  return label;
}

// The busy cursor over the program's windows for the life of a read, and for at least
// kBusyCursorMinimumMs in all.
class BusyCursor {
 public:
  BusyCursor() {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    shown_.start();
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  ~BusyCursor() {
    const qint64 rest = kBusyCursorMinimumMs - shown_.elapsed();
    if (rest > 0) {
      QTimer::singleShot(static_cast<int>(rest), [] { QGuiApplication::restoreOverrideCursor(); });
    } else {
      QGuiApplication::restoreOverrideCursor();
    }
  }

 private:
  QElapsedTimer shown_;
};

// A text for the window, its control characters made visible: boxes, cells and menu items
// show what the card and the system gave.
QString qText(std::string_view text) { return QString::fromStdString(VisibleControls(text)); }

// A file the user named that could not be written: its reason on stderr, and in the window
// why in German and what to do.
void warnNotSaved(QWidget* parent, const char* title, const QString& path,
                  const std::string& whyNot) {
  std::cerr << "borvista: " << VisibleControls(whyNot) << std::endl;
  QMessageBox::warning(
      parent, QString::fromUtf8(title),
      qText(GermanSaveFailure(QDir::toNativeSeparators(path).toStdString(), whyNot)));
}

// After a PC/SC reader's name in the Setup menu when a card is in it.
constexpr char kCardInReader[] = " (Karte eingelegt)";
// After Com1 or Com2 in the Setup menu when this PC has no such port.
constexpr char kNoSuchPort[] = " (nicht vorhanden)";

// The names screen readers give the grids.
constexpr char kLoadLogName[] = "Ladeprotokoll";
constexpr char kPurchaseLogName[] = "Kaufprotokoll";
// What a screen reader says for an empty value box after its caption.
constexpr char kEmptyBox[] = "leer";

template <std::size_t n>
QStringList headings(const std::array<const char*, n>& texts) {
  QStringList list;
  for (const char* text : texts) {
    list << QString::fromUtf8(text);
  }
  return list;
}

// A value box is read out by its caption ("Guthaben 12,34"), and an empty one says so.
void nameForScreenReaders(QLineEdit* box, QLabel* caption) {
  caption->setBuddy(box);
  box->setAccessibleName(caption->text());
  box->setAccessibleDescription(QString::fromUtf8(kEmptyBox));
  QObject::connect(box, &QLineEdit::textChanged, box, [box](const QString& text) {
    box->setAccessibleDescription(text.isEmpty() ? QString::fromUtf8(kEmptyBox) : QString());
  });
}

QAction* action(QObject* parent, const char* name, const char* text) {
  auto* a = new QAction(QString::fromUtf8(text), parent);
  a->setObjectName(name);
  return a;
}

}  // namespace

// The bank of a bank-code box, shown under the box while it has the focus, so that the
// keyboard finds it too (the tooltip needs the mouse); a child of the window over its client
// area, like a tooltip, so that the client's controls stay as they are.
class BankNote : public QLabel {
 public:
  explicit BankNote(QWidget* window) : QLabel(window) {
    setObjectName("bankNote");
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setMargin(2);
    setPalette(QToolTip::palette());
    setAutoFillBackground(true);
    hide();
  }

  // The note of `box` stays within its column, from `left` to `right` (pixels, in the box's
  // parent).
  void watch(QLineEdit* box, int left, int right) {
    columns_.insert(box, {left, right});
    box->installEventFilter(this);
  }

  // Shows the bank of `box` under it, or nothing where its tooltip names none: as narrow as
  // its text within the box's column, wrapped there, from the box's left edge or as far
  // left as its width needs; so it covers the column's next rows only.
  void showFor(QLineEdit* box) {
    if (box->toolTip().isEmpty()) {
      hide();
      return;
    }
    setText(QString::fromUtf8("Bank: ") + box->toolTip());
    QWidget* window = parentWidget();
    const auto [left, right] = columns_.value(box);
    const int frame = 2 * (margin() + frameWidth() + 1);
    const int width =
        std::min(std::max(fontMetrics().horizontalAdvance(text()) + frame, box->width()),
                 right - left);
    const int x = std::max(left, std::min(box->x(), right - width));
    move(box->parentWidget()->mapTo(window, QPoint(x, box->y() + box->height() + 1)));
    setFixedSize(width, heightForWidth(width));
    raise();
    show();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      showFor(static_cast<QLineEdit*>(watched));
    } else if (event->type() == QEvent::FocusOut) {
      hide();
    }
    return false;
  }

 private:
  QHash<QLineEdit*, std::pair<int, int>> columns_;
};

Form1::Form1(std::unique_ptr<MSComm> comReader, StatusRegisterRead inp, Clock& clock,
             ReaderSources readers, const BankDirectory* banks)
    : inp_(std::move(inp)),
      comReader_(std::move(comReader)),
      waits_(clock),
      purse_(*this),
      readers_(std::move(readers)),
      banks_(banks) {
  setObjectName("Form1");
  setWindowTitle("Borvista 1.02");
  setWindowIcon(QIcon(":/borvista.xpm"));
  buildControls();
  buildMenu();
  // Nothing moves when the window changes size: the window keeps its client size.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Settle the size now: a resize after the window exists would place it by its client area,
  // not by its frame.
  layout()->activate();
  move(pixels(825), pixels(1710));
  startUp();
  // The reader chosen in an earlier run, when it is there; else COM1 as at every start.
  if (const std::optional<ReaderChoice> remembered = readers_.rememberedChoice()) {
    setReader(*remembered, true);
  }
}

Form1::~Form1() = default;

void Form1::buildControls() {
  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setFixedSize(pixels(kClientWidth), pixels(6690));
  applyGreyBackground(client);
  client->setFont(captionFont());
  setCentralWidget(client);

  for (const BoxPlace& place : kBoxPlaces) {
    QLabel* label = caption(client, boxCaption(place.box), place.labelLeft, place.labelTop,
                            place.labelWidth, place.labelHeight);
    auto* field = new ValueBoxField(client);
    field->setObjectName(boxName(place.box));
    nameForScreenReaders(field, label);
    field->setReadOnly(true);
    field->setStyleSheet(kValueBoxStyle);
    placeInTwips(field, place.boxLeft, place.boxTop, place.boxWidth, kBoxHeight);
    boxes_[static_cast<std::size_t>(place.box)] = field;
  }
  for (std::size_t c = 0; c < kLoadLogHeadings.size(); ++c) {
    const HeadingPlace& h = kLoadHeadingPlaces[c];
    caption(client, kLoadLogHeadings[c], h.left, kLoadHeadingTop, h.width, kHeadingHeight);
  }
  for (std::size_t c = 0; c < kPurchaseLogHeadings.size(); ++c) {
    const HeadingPlace& h = kPurchaseHeadingPlaces[c];
    caption(client, kPurchaseLogHeadings[c], h.left, kPurchaseHeadingTop, h.width, kHeadingHeight);
  }
  grdLoadLog_ = new Grid(kLoadLogRows, static_cast<int>(kLoadLogHeadings.size()), false, client);
  grdLoadLog_->setObjectName("grdLoadLog");
  placeInTwips(grdLoadLog_, 240, 1920, 8552, 712);
  grdPurchaseLog_ =
      new Grid(kPurchaseLogRows, static_cast<int>(kPurchaseLogHeadings.size()), true, client);
  grdPurchaseLog_->setObjectName("grdPurchaseLog");
  placeInTwips(grdPurchaseLog_, 240, 3000, 8552, 3442);
  for (Grid* g : {grdLoadLog_, grdPurchaseLog_}) {
    g->setFont(gridFont());
  }
  grdLoadLog_->setHeadings(QString::fromUtf8(kLoadLogName), headings(kLoadLogHeadings));
  grdPurchaseLog_->setHeadings(QString::fromUtf8(kPurchaseLogName), headings(kPurchaseLogHeadings));

  setTabOrder(grdLoadLog_, grdPurchaseLog_);
  QWidget* previous = grdPurchaseLog_;
  for (ValueBox b : kTabOrder) {
    setTabOrder(previous, box(b));
    previous = box(b);
  }
  bankNote_ = new BankNote(this);
  bankNote_->setFont(captionFont());
  for (const BoxPlace& place : kBoxPlaces) {
    if (place.box != ValueBox::PurseBankCode && place.box != ValueBox::ShortBankCode) {
      continue;
    }
    // The box's column: from its caption to a little before the next column's captions.
    int next = kClientWidth;
    for (const BoxPlace& other : kBoxPlaces) {
      if (other.labelLeft > place.boxLeft) {
        next = std::min(next, other.labelLeft);
      }
    }
    bankNote_->watch(box(place.box), pixels(place.labelLeft), pixels(next - 120));
  }
  grdLoadLog_->setFocus();
}

void Form1::buildMenu() {
  QMenuBar* bar = menuBar();
  bar->setNativeMenuBar(false);
  QMenu* file = bar->addMenu("Datei");
  file->setObjectName("mnuFile");
  mnuSaveAs_ = action(this, "mnuSaveAs", "Speichern unter …");
  mnuSaveAs_->setShortcut(QKeySequence::Save);
  mnuPrint_ = action(this, "mnuPrint", "Drucken …");
  mnuPrint_->setShortcut(QKeySequence::Print);
  QAction* exit = action(this, "mnuExit", "Beenden");
  mnuSaveTrace_ = action(this, "mnuSaveTrace", "Protokoll speichern …");
  mnuSaveTrace_->setEnabled(false);
  for (QAction* item : {mnuSaveAs_, mnuPrint_, mnuSaveTrace_, exit}) {
    file->addAction(item);
  }
  offerLastRead(false);
  mnuReadCard_ = action(this, "mnuReadCard", "Karte Lesen");
  bar->addAction(mnuReadCard_);
  mnuSetup_ = bar->addMenu("Setup");
  mnuSetup_->setObjectName("mnuSetup");
  mnuCom1_ = action(this, "mnuCom1", "Com1");
  mnuCom2_ = action(this, "mnuCom2", "Com2");
  for (QAction* com : {mnuCom1_, mnuCom2_}) {
    com->setCheckable(true);
    mnuSetup_->addAction(com);
  }
  mnuCom1_->setChecked(true);
  markComPorts();
  QAction* info = action(this, "mnuInfo", "Info");
  bar->addAction(info);

  connect(exit, &QAction::triggered, this, [this] { exitProgram(); });
  connect(mnuSaveTrace_, &QAction::triggered, this, [this] { askAndSaveLastTrace(); });
  connect(mnuReadCard_, &QAction::triggered, this, [this] { readCard(); });
  connect(mnuCom1_, &QAction::triggered, this, [this] { chooseReader(ComPortChoice(1)); });
  connect(mnuCom2_, &QAction::triggered, this, [this] { chooseReader(ComPortChoice(2)); });
  connect(mnuSetup_, &QMenu::aboutToShow, this, [this] { listReaders(); });
  connect(info, &QAction::triggered, this, [this] { showAbout(); });
  connect(mnuSaveAs_, &QAction::triggered, this, [this] { askAndSaveLastRead(); });
  connect(mnuPrint_, &QAction::triggered, this, [this] { askAndPrintLastRead(); });
  connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this,
          [this] { openFirstMenu(); });
}

void Form1::openFirstMenu() {
  // Into the bar the way Alt leads there, so that the arrow keys and Escape then work as
  // after Alt and the focus comes back where it was; then down into the first menu. The
  // bar sees Alt on its way up from the focus widget, as an unhandled key.
  QWidget* focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : this;
  QKeyEvent altOverride(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::AltModifier);
  altOverride.ignore();
  QCoreApplication::sendEvent(focus, &altOverride);
  QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  QCoreApplication::sendEvent(focus, &altDown);
  QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
  QCoreApplication::sendEvent(focus, &altUp);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(menuBar(), &down);
}

void Form1::startUp() {
  state_.faultCount = 0;
  state_.seqToggle = false;
  state_.portNumber = 1;
  state_.directFlag = true;
  for (std::size_t c = 0; c < kLoadColumnWidths.size(); ++c) {
    grdLoadLog_->setColumnWidthTwips(static_cast<int>(c), kLoadColumnWidths[c]);
  }
  for (std::size_t c = 0; c < kPurchaseColumnWidths.size(); ++c) {
    grdPurchaseLog_->setColumnWidthTwips(static_cast<int>(c), kPurchaseColumnWidths[c]);
  }
}

void Form1::chooseReader(const ReaderChoice& choice) {
  setReader(choice, true);
  if (readers_.rememberReader) {
    readers_.rememberReader(ReaderSetting(choice));
  }
}

void Form1::setReader(const ReaderChoice& choice, bool byUser) {
  choice_ = choice;
  userChose_ = byUser;
  if (choice.kind == ReaderChoice::Kind::ComPort) {
    state_.portNumber = static_cast<std::int16_t>(choice.portNumber);
  }
  markChosenReader();
}

void Form1::markComPorts() {
  for (const int port : {1, 2}) {
    const ReaderChoice com = ComPortChoice(port);
    (port == 1 ? mnuCom1_ : mnuCom2_)
        ->setText(qText(com.label) +
                  (readers_.comPortThere(port) ? QString() : QString::fromUtf8(kNoSuchPort)));
  }
}

void Form1::markChosenReader() {
  mnuCom1_->setChecked(choice_.sameReader(ComPortChoice(1)));
  mnuCom2_->setChecked(choice_.sameReader(ComPortChoice(2)));
  for (const auto& [item, choice] : listedReaders_) {
    item->setChecked(choice.sameReader(choice_));
  }
}

void Form1::listReaders() {
  for (const auto& [item, choice] : listedReaders_) {
    delete item;
  }
  listedReaders_.clear();
  delete readerSeparator_;
  readerSeparator_ = nullptr;
  markComPorts();
  const std::vector<ReaderChoice> choices = readers_.choices();
  // A chosen reader that has gone cannot stay checked out of sight: back to Com1, as at start.
  if (std::none_of(choices.begin(), choices.end(),
                   [this](const ReaderChoice& c) { return c.sameReader(choice_); })) {
    setReader(ComPortChoice(1), false);
  }
  for (const ReaderChoice& choice : choices) {
    if (choice.kind == ReaderChoice::Kind::ComPort) {
      continue;
    }
    if (readerSeparator_ == nullptr) {
      readerSeparator_ = mnuSetup_->addSeparator();
    }
    // An ampersand in a reader's name is shown, not taken as a shortcut mark.
    QAction* item =
        mnuSetup_->addAction(qText(choice.label).replace('&', "&&") +
                             (choice.holdsCard ? QString::fromUtf8(kCardInReader) : QString()));
    item->setCheckable(true);
    item->setChecked(choice.sameReader(choice_));
    connect(item, &QAction::triggered, this, [this, choice] { chooseReader(choice); });
    listedReaders_.emplace_back(item, choice);
  }
}

void Form1::offerLastRead(bool offered) {
  mnuSaveAs_->setEnabled(offered);
  mnuPrint_->setEnabled(offered);
}

void Form1::readCard() {
  const BusyCursor busy;
  offerLastRead(false);
  if (failureMessage_) {
    failureMessage_->hide();  // the last read's reason no longer holds
  }
  // One context of pcscd's for the look at its readers and the read.
  const std::shared_ptr<void> pcscContext = readers_.onePcscContext();
  const std::vector<PcscReaderState> states = readers_.pcscStates();
  const std::optional<ReaderChoice> chosen = userChose_ ? std::optional(choice_) : std::nullopt;
  const ReaderPick pick = PickReader(chosen, states);
  if (!pick.reader) {
    std::cerr << "borvista: cards are in several PC/SC readers; choose one under Setup"
              << std::endl;
    showFailure(GermanChooseAmong(pick.cardsIn));
    return;
  }
  const ReaderChoice toRead = *pick.reader;
  if (!toRead.sameReader(choice_)) {
    setReader(toRead, false);
  }
  // Every read is traced, for "Protokoll speichern …" after it.
  TraceRecorder trace([this] { return waits_.now(); });
  const std::unique_ptr<CardTransport> transport =
      OpenReader(readers_, choice_,
                 {state_, waits_, [this](std::string_view word) { showConventionWord(word); }, inp_,
                  comReader_.get(), &trace});
  lastReadFacts_ = {choice_.label, QDateTime::currentDateTime(), {}, {}, choice_, {}};
  hasRead_ = true;
  mnuSaveTrace_->setEnabled(false);
  trace.beginRead();
  purse_.ReadCard(*transport);
  lastReadFacts_.identity = IdentityOf(purse_);
  trace.endRead({lastRead_.title(), purse_.failureReason()});
  lastTrace_ = std::move(trace.trace());
  lastTrace_.version = BORVISTA_VERSION;
  lastTrace_.readerKind = ReaderKindName(choice_.kind);
  lastTrace_.readerName = choice_.label;
  lastTrace_.masked = false;
  mnuSaveTrace_->setEnabled(true);
  lastReadFacts_.purseBank = bankNamed(banks_, box(ValueBox::PurseBankCode)->text().toStdString());
  lastReadFacts_.shortBank = bankNamed(banks_, box(ValueBox::ShortBankCode)->text().toStdString());
  if (!purse_.failureReason().empty()) {
    std::string reason = purse_.failureReason();
    std::string sentence;
    if (!chosen && toRead.kind == ReaderChoice::Kind::ComPort) {
      reason = NoCardFoundReason(
          PcscOfferOf(!states.empty() || !readers_.pcscServiceRuns || readers_.pcscServiceRuns(),
                      states),
          reason);
      sentence = GermanReason(reason, toRead);
    } else {
      sentence = GermanReason(reason, toRead);
      if (const std::vector<std::string> others = CardsInOtherReaders(states, toRead);
          chosen && !others.empty()) {
        sentence += GermanCardsElsewhere(others);
      }
    }
    lastReadFacts_.failure = reason;
    std::cerr << "borvista: " << VisibleControls(reason) << std::endl;
    showFailure(sentence);
  } else {
    offerLastRead(true);
    // What the read found, first: a screen reader says the balance under its caption.
    box(ValueBox::Balance)->setFocus(Qt::OtherFocusReason);
  }
  // The end of a read is told by the title; say so even when it reads as before.
  QAccessibleEvent titleTold(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&titleTold);
}

void Form1::showFailure(const std::string& sentence) {
  if (!failureMessage_) {
    failureMessage_ = std::make_unique<QMessageBox>(QMessageBox::Warning, "Borvista", QString(),
                                                    QMessageBox::Ok, this);
    failureMessage_->setObjectName("failureMessage");
    failureMessage_->setWindowModality(Qt::NonModal);
    // The sentence may quote a reader's name, the device's own: never markup to obey.
    failureMessage_->setTextFormat(Qt::PlainText);
  }
  failureMessage_->setText(qText(sentence));
  // Shown anew, so that a screen reader announces it as an alert again.
  failureMessage_->hide();
  failureMessage_->show();
}

void Form1::showAbout() {
  if (!about_) {
    about_ = std::make_unique<Form2>();
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
}

void Form1::exitProgram() {
  // A read in progress ends at its next turn of a wait and releases the port there.
  waits_.abandon();
  if (about_) {
    about_->close();
  }
  if (failureMessage_) {
    failureMessage_->close();
  }
  QCoreApplication::exit(0);
}

void Form1::closeEvent(QCloseEvent* event) {
  exitProgram();
  event->accept();
}

bool Form1::saveLastRead(const QString& path, std::string& whyNot) {
  const std::optional<FileType> type = FileTypeOfSuffix(QFileInfo(path).suffix().toStdString());
  return saveLastRead(path, type.value_or(FileType{}), whyNot);
}

bool Form1::saveLastRead(const QString& path, const FileType& type, std::string& whyNot) {
  if (!hasRead_) {
    whyNot = "no card has been read yet";
    return false;
  }
  if (type.format == "pdf") {
    return WritePdfRecord(lastRead_, lastReadFacts_, path, whyNot);
  }
  const std::optional<OutputFormat> format = ParseOutputFormat(type.format);
  if (!format || *format == OutputFormat::Text) {
    whyNot = path.toStdString() + ": the name ends in none of .pdf, .json, .csv and .xlsx";
    return false;
  }
  const NoBanks noBanks;
  return WriteReportFile(MakeReport(purse_, lastRead_, lastReadFacts_.reader,
                                    LocalTime(lastReadFacts_.readAt.toSecsSinceEpoch()),
                                    banks_ ? *banks_ : static_cast<const BankDirectory&>(noBanks)),
                         *format, path.toStdString(), whyNot);
}

bool Form1::saveLastTrace(const QString& path, std::string& whyNot) {
  if (lastTrace_.reads.empty()) {
    whyNot = "no card has been read yet";
    return false;
  }
  ReadTrace masked = lastTrace_;
  MaskTrace(masked);
  return WriteTrace(masked, path.toStdString(), whyNot);
}

void Form1::askAndSaveLastTrace() {
  if (lastTrace_.reads.empty() || reading()) {
    return;
  }
  const QString path = QFileDialog::getSaveFileName(this, QString::fromUtf8("Protokoll speichern"),
                                                    "borvista-protokoll.json",
                                                    QString::fromUtf8("Protokoll (*.json)"));
  if (path.isEmpty()) {
    return;
  }
  std::string whyNot;
  if (!saveLastTrace(path, whyNot)) {
    warnNotSaved(this, "Protokoll speichern", path, whyNot);
  }
}

bool Form1::printLastRead(QPrinter& printer) {
  return hasRead_ && PaintRecord(printer, lastRead_, lastReadFacts_);
}

void Form1::askAndSaveLastRead() {
  if (!mnuSaveAs_->isEnabled() || reading()) {
    return;
  }
  // Every file type in the order of the list, each as "label (*.suffix)".
  QStringList filters;
  for (const FileType& type : kFileTypes) {
    filters << qText(type.label) + " (*." + qText(type.suffix) + ")";
  }
  QString filter = filters.front();
  QString path =
      QFileDialog::getSaveFileName(this, QString::fromUtf8("Letzte Auslesung speichern"),
                                   "geldkarte.pdf", filters.join(";;"), &filter);
  if (path.isEmpty()) {
    return;
  }
  const auto chosen = static_cast<std::size_t>(std::max<qsizetype>(filters.indexOf(filter), 0));
  // The type chosen in the dialog (csv and csv-de share one ending), unless the name ends in
  // another type's; a name without a known ending gets the chosen type's.
  FileType type = kFileTypes.at(chosen);
  const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
  if (suffix != type.suffix) {
    if (const std::optional<FileType> named = FileTypeOfSuffix(suffix)) {
      type = *named;
    } else {
      path += "." + qText(type.suffix);
    }
  }
  std::string whyNot;
  if (!saveLastRead(path, type, whyNot)) {
    warnNotSaved(this, "Speichern", path, whyNot);
  }
}

void Form1::askAndPrintLastRead() {
  if (!mnuPrint_->isEnabled() || reading()) {
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  SetRecordPageLayout(printer);
  printer.setDocName("GeldKarte");
  QPrintDialog dialog(&printer, this);
  dialog.setObjectName("printDialog");
  if (dialog.exec() == QDialog::Accepted && !printLastRead(printer)) {
    QMessageBox::warning(this, QString::fromUtf8("Drucken"),
                         QString::fromUtf8("Die Seite konnte nicht gedruckt werden."));
  }
}

void Form1::setTitle(std::string_view title) {
  lastRead_.setTitle(title);
  setWindowTitle(qText(title));
}

void Form1::setReadCardEnabled(bool enabled) { mnuReadCard_->setEnabled(enabled); }

void Form1::setBoxText(ValueBox b, std::string_view text) {
  lastRead_.setBoxText(b, text);
  box(b)->setText(qText(text));
  if (b == ValueBox::PurseBankCode || b == ValueBox::ShortBankCode) {
    box(b)->setToolTip(qText(bankNamed(banks_, text)));
    if (box(b)->hasFocus()) {
      bankNote_->showFor(box(b));
    }
  }
}

void Form1::clearGrid(LogGrid g) {
  lastRead_.clearGrid(g);
  grid(g)->clearAllCells();
}

void Form1::setCellText(LogGrid g, int row, int column, std::string_view text) {
  lastRead_.setCellText(g, row, column, text);
  Grid* target = grid(g);
  target->setRow(row);
  target->setCol(column);
  target->setText(qText(text));
}

}  // namespace borvista
