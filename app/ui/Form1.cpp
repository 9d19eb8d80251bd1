#include "Form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QTimer>
#include <iostream>

#include "Form2.h"
#include "Style.h"
#include "Twips.h"

namespace borvista {

namespace {

struct BoxPlace {
  const char* caption;
  int labelLeft, labelTop, labelWidth, labelHeight;
  ValueBox box;
  int boxLeft, boxTop, boxWidth;
};

constexpr int kBoxHeight = 288;

// Three columns of four caption labels, each with its value box to the right (twips).
constexpr std::array<BoxPlace, kValueBoxCount> kBoxPlaces = {{
    {"Kartennummer", 240, 120, 1212, 252, ValueBox::CardNumber, 1560, 120, 1332},
    {"Börsen BLZ", 240, 480, 1212, 252, ValueBox::PurseBankCode, 1560, 480, 1332},
    {"Kurz BLZ", 240, 840, 852, 252, ValueBox::ShortBankCode, 1560, 840, 1332},
    {"Börsenkonto", 240, 1200, 1212, 252, ValueBox::PurseAccount, 1560, 1200, 1332},
    {"Kartentyp", 3360, 120, 1092, 252, ValueBox::CardType, 4680, 120, 1092},
    {"Karte Aktiviert", 3360, 480, 1335, 255, ValueBox::Activated, 4680, 480, 1092},
    {"Gültig bis", 3360, 840, 852, 252, ValueBox::ValidUntil, 4680, 840, 1092},
    {"Guthaben", 3360, 1200, 1092, 252, ValueBox::Balance, 4680, 1200, 1092},
    {"Ländercode", 6120, 120, 1092, 252, ValueBox::CountryCode, 7560, 120, 1212},
    {"Währung", 6120, 480, 1092, 252, ValueBox::Currency, 7560, 480, 1212},
    {"Max.Guthaben", 6120, 840, 1332, 252, ValueBox::MaxBalance, 7560, 840, 1212},
    {"Max.Transaktion", 6120, 1200, 1452, 252, ValueBox::MaxTransaction, 7560, 1200, 1212},
}};

struct Heading {
  const char* caption;
  int left, width;
};

constexpr int kHeadingHeight = 252;
constexpr int kLoadHeadingTop = 1680;
constexpr int kPurchaseHeadingTop = 2760;
constexpr std::array<Heading, 7> kLoadHeadings = {{{"Nr.", 240, 372},
                                                   {"Typ", 720, 492},
                                                   {"Betrag", 1800, 612},
                                                   {"Gesamt", 2520, 732},
                                                   {"Datum/Zeit", 3360, 1092},
                                                   {"Termilal ID", 5040, 972},
                                                   {"Terminal Sequenz", 7080, 1692}}};
constexpr std::array<Heading, 8> kPurchaseHeadings = {{{"Nr.", 240, 372},
                                                       {"Typ", 720, 492},
                                                       {"Betrag", 1800, 612},
                                                       {"Gesamt", 2520, 732},
                                                       {"Datum/Zeit", 3360, 1092},
                                                       {"Händlerkarte", 5040, 1212},
                                                       {"Seq.Nr.", 7080, 732},
                                                       {"Sum.Seq.", 7920, 1092}}};
constexpr std::array<int, 7> kLoadColumnWidths = {462, 1050, 700, 720, 1740, 2050, 1740};
constexpr std::array<int, 8> kPurchaseColumnWidths = {462, 1050, 700, 720, 1740, 2050, 860, 860};

// Keyboard order: the grids, then the boxes down each column.
constexpr std::array<ValueBox, kValueBoxCount> kTabOrder = {
    ValueBox::CardNumber,   ValueBox::PurseBankCode,  ValueBox::ShortBankCode,
    ValueBox::PurseAccount, ValueBox::Activated,      ValueBox::ValidUntil,
    ValueBox::Balance,      ValueBox::MaxTransaction, ValueBox::MaxBalance,
    ValueBox::Currency,     ValueBox::CountryCode,    ValueBox::CardType};

// The busy cursor stays up at least this long, so that a read that fails at once is still
// seen to have run.
constexpr int kBusyCursorMinimumMs = 200;

// The value boxes: a thin frame that takes the platform's highlight colour while the box has
// the focus, as the only sign of it in a read-only box (no text cursor); same width either
// way, so nothing moves.
constexpr char kValueBoxStyle[] =
    "QLineEdit { border: 1px solid #808080; padding: 0 1px; }"
    "QLineEdit:focus { border-color: palette(highlight); }";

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

QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QAction* action(QObject* parent, const char* name, const char* text) {
  auto* a = new QAction(QString::fromUtf8(text), parent);
  a->setObjectName(name);
  return a;
}

}  // namespace

Form1::Form1(std::unique_ptr<MSComm> comReader, StatusRegisterRead inp, Clock& clock)
    : comReader_(std::move(comReader)),
      waits_(clock),
      link_(*comReader_, state_, std::move(inp), waits_,
            [this](std::string_view word) { setBoxText(ValueBox::PurseBankCode, word); }),
      serialTransport_(link_, state_, *comReader_),
      purse_(*this) {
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
}

Form1::~Form1() = default;

void Form1::buildControls() {
  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setFixedSize(pixels(9045), pixels(6690));
  applyGreyBackground(client);
  client->setFont(captionFont());
  setCentralWidget(client);

  for (const BoxPlace& place : kBoxPlaces) {
    caption(client, place.caption, place.labelLeft, place.labelTop, place.labelWidth,
            place.labelHeight);
    auto* field = new QLineEdit(client);
    field->setObjectName(boxName(place.box));
    field->setReadOnly(true);
    field->setStyleSheet(kValueBoxStyle);
    placeInTwips(field, place.boxLeft, place.boxTop, place.boxWidth, kBoxHeight);
    boxes_[static_cast<std::size_t>(place.box)] = field;
  }
  for (const Heading& h : kLoadHeadings) {
    caption(client, h.caption, h.left, kLoadHeadingTop, h.width, kHeadingHeight);
  }
  for (const Heading& h : kPurchaseHeadings) {
    caption(client, h.caption, h.left, kPurchaseHeadingTop, h.width, kHeadingHeight);
  }
  grdLoadLog_ = new Grid(3, 7, false, client);
  grdLoadLog_->setObjectName("grdLoadLog");
  placeInTwips(grdLoadLog_, 240, 1920, 8552, 712);
  grdPurchaseLog_ = new Grid(15, 8, true, client);
  grdPurchaseLog_->setObjectName("grdPurchaseLog");
  placeInTwips(grdPurchaseLog_, 240, 3000, 8552, 3442);
  for (Grid* g : {grdLoadLog_, grdPurchaseLog_}) {
    g->setFont(gridFont());
  }

  setTabOrder(grdLoadLog_, grdPurchaseLog_);
  QWidget* previous = grdPurchaseLog_;
  for (ValueBox b : kTabOrder) {
    setTabOrder(previous, box(b));
    previous = box(b);
  }
  grdLoadLog_->setFocus();
}

void Form1::buildMenu() {
  QMenuBar* bar = menuBar();
  bar->setNativeMenuBar(false);
  QMenu* file = bar->addMenu("Datei");
  file->setObjectName("mnuFile");
  QAction* exit = action(this, "mnuExit", "Beenden");
  file->addAction(exit);
  mnuReadCard_ = action(this, "mnuReadCard", "Karte Lesen");
  bar->addAction(mnuReadCard_);
  QMenu* setup = bar->addMenu("Setup");
  setup->setObjectName("mnuSetup");
  mnuCom1_ = action(this, "mnuCom1", "Com1");
  mnuCom2_ = action(this, "mnuCom2", "Com2");
  for (QAction* com : {mnuCom1_, mnuCom2_}) {
    com->setCheckable(true);
    setup->addAction(com);
  }
  mnuCom1_->setChecked(true);
  QAction* info = action(this, "mnuInfo", "Info");
  bar->addAction(info);

  connect(exit, &QAction::triggered, this, [this] { exitProgram(); });
  connect(mnuReadCard_, &QAction::triggered, this, [this] { readCard(serialTransport_); });
  connect(mnuCom1_, &QAction::triggered, this, [this] { choosePort(1); });
  connect(mnuCom2_, &QAction::triggered, this, [this] { choosePort(2); });
  connect(info, &QAction::triggered, this, [this] { showAbout(); });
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

void Form1::readCard(CardTransport& transport) {
  const BusyCursor busy;
  purse_.ReadCard(transport);
  if (!purse_.failureReason().empty()) {
    std::cerr << "borvista: " << purse_.failureReason() << std::endl;
  }
}

void Form1::choosePort(int portNumber) {
  mnuCom1_->setChecked(portNumber == 1);
  mnuCom2_->setChecked(portNumber == 2);
  state_.portNumber = static_cast<std::int16_t>(portNumber);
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
  QCoreApplication::exit(0);
}

void Form1::closeEvent(QCloseEvent* event) {
  exitProgram();
  event->accept();
}

void Form1::setTitle(std::string_view title) { setWindowTitle(qText(title)); }

void Form1::setReadCardEnabled(bool enabled) { mnuReadCard_->setEnabled(enabled); }

void Form1::setBoxText(ValueBox b, std::string_view text) { box(b)->setText(qText(text)); }

void Form1::clearGrid(LogGrid g) { grid(g)->clearAllCells(); }

void Form1::setCellText(LogGrid g, int row, int column, std::string_view text) {
  Grid* target = grid(g);
  target->setRow(row);
  target->setCol(column);
  target->setText(qText(text));
}

}  // namespace borvista
