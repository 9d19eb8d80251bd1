// SPDX-License-Identifier: GPL-2.0-or-later
// The entries of libborvista-gui.so (GuiEntries.h); nothing else of it is visible.
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <vector>

#include "ExitStatus.h"
#include "Form1.h"
#include "GuiEntries.h"
#include "PdfRecord.h"
#include "QtTranslation.h"
#include "Style.h"

namespace {

// What Qt says while the application starts, kept back: a display that cannot be reached
// (a DISPLAY naming no X server) ends Qt with a fatal message and abort(), and the user gets
// one line and the exit status of bad usage in its place, as without any display.
struct HeldBack {
  QtMsgType type;
  const char* category;  // a logging category's name, which lives as long as the program
  QString message;
};
std::vector<HeldBack> heldBack;

void holdBackWhileStarting(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (type == QtFatalMsg) {
    std::fputs(
        "borvista: no display to show the window on (Qt cannot reach it); use --read to read "
        "the card without one\n",
        stderr);
    _exit(
        borvista::kExitUsage);  // inside Qt's start: no exit handler may run on what it half built
  }
  heldBack.push_back({type, context.category, message});
}

// The application for the window; what Qt said while it started is passed on afterwards.
class StartedApplication {
 public:
  StartedApplication(int& argc, char** argv)
      : previous_(qInstallMessageHandler(holdBackWhileStarting)), app_(argc, argv) {
    qInstallMessageHandler(previous_);
    for (const HeldBack& held : std::exchange(heldBack, {})) {
      qt_message_output(held.type, QMessageLogContext(nullptr, 0, nullptr, held.category),
                        held.message);
    }
  }
  QApplication& app() { return app_; }

 private:
  QtMessageHandler previous_;
  QApplication app_;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int borvista_open_window(int& argc, char** argv,
                                                                borvista::WindowParts& parts) {
  StartedApplication started(argc, argv);
  QApplication& app = started.app();
  borvista::installQtTranslation(app);
  borvista::installKeyboardStyle(app);
  QApplication::setQuitOnLastWindowClosed(false);
  parts.loadPortAccess();
  borvista::Form1 form1(std::move(parts.comReader), parts.inp, parts.clock,
                        std::move(parts.readers), parts.banks);
  form1.show();
  return QApplication::exec();
}

__attribute__((visibility("default"))) void borvista_make_pdf_application(
    int& argc, char** argv, std::unique_ptr<QCoreApplication>& application) {
  // Fonts need Qt Gui; the page needs no screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  application = std::make_unique<QGuiApplication>(argc, argv);
}

__attribute__((visibility("default"))) bool borvista_write_pdf(const borvista::ReadRecord& record,
                                                               const borvista::PrintedRead& read,
                                                               const std::string& path,
                                                               std::string& whyNot) {
  return borvista::WritePdfRecord(record, read, QString::fromStdString(path), whyNot);
}

}  // extern "C"

// Each entry has the type the program looks it up by.
static_assert(std::is_same_v<decltype(borvista_open_window), borvista::OpenWindowEntry>);
static_assert(
    std::is_same_v<decltype(borvista_make_pdf_application), borvista::MakePdfApplicationEntry>);
static_assert(std::is_same_v<decltype(borvista_write_pdf), borvista::WritePdfEntry>);
