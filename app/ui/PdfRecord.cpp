// SPDX-License-Identifier: GPL-2.0-or-later
#include "PdfRecord.h"

#include <QBuffer>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <array>
#include <span>

#include "GermanReason.h"
#include "LogColumns.h"
#include "OutputFile.h"
#include "PurseReader.h"
#include "SafeText.h"

namespace borvista {

namespace {

// The boxes in the window's three columns of four, top to bottom.
constexpr std::array<std::array<ValueBox, 4>, 3> kBoxColumns = {{
    {ValueBox::CardNumber, ValueBox::PurseBankCode, ValueBox::ShortBankCode,
     ValueBox::PurseAccount},
    {ValueBox::CardType, ValueBox::Activated, ValueBox::ValidUntil, ValueBox::Balance},
    {ValueBox::CountryCode, ValueBox::Currency, ValueBox::MaxBalance, ValueBox::MaxTransaction},
}};

constexpr double kMarginMm = 15;
constexpr int kResolution = 300;  // dots per inch of the PDF's drawing

// Text of the program's own, as it stands.
QString ownText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Text from the card, the reader or the system: a byte 0A cannot break a box's line, nor a
// reader's name turn the page's text around.
QString qText(std::string_view text) { return ownText(VisibleControls(text)); }

// Draws the page top-down; `y` is where the next line goes, in the device's dots.
class Page {
 public:
  explicit Page(QPagedPaintDevice& device)
      : painter_(&device), width_(device.width()), dotsPerMm_(device.logicalDpiY() / 25.4) {}

  // False when the painter could not start on the writer; nothing may be drawn then.
  bool active() const { return painter_.isActive(); }

  void heading(const QString& text, double points) {
    font(points, true);
    line(text);
  }
  void text(const QString& text) {
    font(9, false);
    line(text);
  }
  void gap(double mm) { y_ += mm * dotsPerMm_; }

  // The twelve boxes in the window's columns: caption above, value in a frame below.
  void boxes(const ReadRecord& record) {
    const double columnWidth = width_ / 3.0;
    const double boxHeight = 6.5 * dotsPerMm_;
    const double rowHeight = 11.5 * dotsPerMm_;
    for (std::size_t c = 0; c < kBoxColumns.size(); ++c) {
      for (std::size_t r = 0; r < kBoxColumns[c].size(); ++r) {
        const ValueBox box = kBoxColumns[c][r];
        const double left = c * columnWidth;
        const double top = y_ + r * rowHeight;
        font(8, false);
        painter_.drawText(QRectF(left, top, columnWidth, 4 * dotsPerMm_),
                          Qt::AlignLeft | Qt::AlignBottom, ownText(boxCaption(box)));
        const QRectF frame(left, top + 4.5 * dotsPerMm_, columnWidth - 4 * dotsPerMm_, boxHeight);
        painter_.drawRect(frame);
        font(10, box == ValueBox::Balance);
        painter_.drawText(frame.adjusted(1.5 * dotsPerMm_, 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          qText(record.box(box)));
      }
    }
    y_ += 4 * rowHeight;
  }

  // One log: its column headings, then a line per row, the empty rows too.
  void log(std::span<const char* const> headings, std::span<const int> shares,
           const std::vector<std::vector<std::string>>& rows, int rowCount) {
    int total = 0;
    for (const int share : shares) {
      total += share;
    }
    const double rowHeight = 5 * dotsPerMm_;
    auto drawRow = [&](auto cellText, bool bold) {
      font(8, bold);
      double left = 0;
      for (std::size_t c = 0; c < headings.size(); ++c) {
        const double width = width_ * shares[c] / total;
        const QRectF cell(left, y_, width, rowHeight);
        painter_.drawRect(cell);
        painter_.drawText(cell.adjusted(dotsPerMm_, 0, -dotsPerMm_, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, cellText(c));
        left += width;
      }
      y_ += rowHeight;
    };
    drawRow([&](std::size_t c) { return ownText(headings[c]); }, true);
    for (int r = 0; r < rowCount; ++r) {
      drawRow(
          [&](std::size_t c) {
            const auto row = static_cast<std::size_t>(r);
            return row < rows.size() && c < rows[row].size() ? qText(rows[row][c]) : QString();
          },
          false);
    }
  }

 private:
  void font(double points, bool bold) {
    QFont f("DejaVu Sans");
    f.setPointSizeF(points);
    f.setBold(bold);
    painter_.setFont(f);
  }
  // A line of text, wrapped at blanks where it is wider than the page (a bank's description).
  void line(const QString& text) {
    const double height = painter_.fontMetrics().height();
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    const QRectF needed = painter_.boundingRect(QRectF(0, y_, width_, height), flags, text);
    painter_.drawText(QRectF(0, y_, width_, std::max(height, needed.height())), flags, text);
    y_ += std::max(height, needed.height()) + height * 0.3;
  }

  // Keeps a pointer to the writer, which must outlive the page. Destroying the painter ends the
  // drawing and completes the PDF.
  QPainter painter_;
  double width_;
  double dotsPerMm_;
  // Only ever grows, and nothing here starts a second page: whatever is added must fit in the
  // height that is left.
  double y_ = 0;
};

QString bankLine(const char* caption, const std::string& code, const std::string& bank) {
  return ownText(caption) + ": " + (code.empty() ? QString("–") : qText(code)) + "   " +
         (bank.empty() ? QString::fromUtf8("Bank: nicht bekannt") : "Bank: " + qText(bank));
}

// Lines `from` to `to` (not included) of the card's identity, "caption: value" apart by
// blanks; "–" for a value not known.
QString identityLine(const CardIdentity& identity, std::size_t from, std::size_t to) {
  const auto lines = IdentityLines(identity);
  QStringList parts;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    const auto& [caption, value] = lines[i];
    parts.append(qText(caption) + ": " + (value.empty() ? QString("–") : qText(value)));
  }
  return parts.join("   ");
}

}  // namespace

void SetRecordPageLayout(QPagedPaintDevice& device) {
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                   QPageLayout::Millimeter));
}

bool PaintRecord(QPagedPaintDevice& device, const ReadRecord& record, const PrintedRead& read) {
  Page page(device);
  if (!page.active()) {
    return false;
  }
  const QLocale german(QLocale::German, QLocale::Germany);
  page.heading("GeldKarte", 16);
  page.text("Lesevorgang vom " + german.toString(read.readAt, "dd.MM.yyyy 'um' HH:mm:ss 'Uhr'") +
            " mit dem Leser " + qText(read.reader));
  page.text(record.title() == kTitleReading ? QString::fromUtf8("Ergebnis: Karte gelesen")
                                            : "Ergebnis: " + qText(record.title()).trimmed());
  if (!read.failure.empty()) {
    // The window's sentence, and the program's own line for whoever looks further.
    page.text("Grund: " + qText(GermanReason(read.failure, read.readerRead)));
    page.text("Meldung: " + qText(read.failure));
  }
  page.gap(4);
  page.boxes(record);
  page.gap(2);
  page.text(bankLine("Börsen BLZ", record.box(ValueBox::PurseBankCode), read.purseBank));
  page.text(bankLine("Kurz BLZ", record.box(ValueBox::ShortBankCode), read.shortBank));
  // The answer to reset on a line of its own, the chip's two bytes on the next.
  page.text(identityLine(read.identity, 0, 1));
  page.text(identityLine(read.identity, 1, 3));
  page.gap(5);
  page.heading("Ladevorgänge", 11);
  page.log(kLoadLogHeadings, kLoadColumnWidths, record.filledRows(LogGrid::Load), kLoadLogRows);
  page.gap(5);
  page.heading("Zahlungen", 11);
  page.log(kPurchaseLogHeadings, kPurchaseColumnWidths, record.filledRows(LogGrid::Purchase),
           kPurchaseLogRows);
  page.gap(5);
  page.text("Erstellt mit Borvista " BORVISTA_VERSION);
  return true;
}

bool WritePdfRecord(const ReadRecord& record, const PrintedRead& read, const QString& path,
                    std::string& whyNot) {
  // QPdfWriter sees no failure of the device it writes to: the page is made in memory and
  // then written whole, every write checked.
  QBuffer pdf;
  pdf.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&pdf);
    SetRecordPageLayout(writer);
    writer.setResolution(kResolution);
    writer.setTitle("GeldKarte");
    writer.setCreator("Borvista " BORVISTA_VERSION);
    if (!PaintRecord(writer, record, read)) {
      whyNot = "cannot write " + path.toStdString() + ": the PDF cannot be drawn";
      return false;
    }
  }  // the writer ends the document into the buffer as it goes
  const QByteArray& bytes = pdf.data();
  return WriteWholeFile(path.toStdString(),
                        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                        whyNot);
}

}  // namespace borvista
