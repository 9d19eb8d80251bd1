// SPDX-License-Identifier: GPL-2.0-or-later
// The entries of libborvista-gui.so (GuiEntries.h); nothing else of it is visible.
#include <QApplication>
#include <QGuiApplication>
#include <type_traits>

#include "Form1.h"
#include "GuiEntries.h"
#include "PdfRecord.h"
#include "QtTranslation.h"
#include "Style.h"

extern "C" {

// Three C entries through which the program reaches the Qt code: one runs the window, the other
// two serve a PDF written without it. The window entry builds the application before anything that
// draws and blocks in the event loop, whose result it returns. It moves the readers out of
// `parts`, so a `parts` that has been through it cannot open a second window.
__attribute__((visibility("default"))) int borvista_open_window(int& argc, char** argv,
                                                                borvista::WindowParts& parts) {
  QApplication app(argc, argv);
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
    // Qt picks its platform while the application is constructed, so this must come before that; a
    // value already set by the user is kept.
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
// An extern "C" symbol carries no parameter types, so a lookup by name would not notice a changed
// signature; here it stops the build.
static_assert(
    std::is_same_v<decltype(borvista_make_pdf_application), borvista::MakePdfApplicationEntry>);
static_assert(std::is_same_v<decltype(borvista_write_pdf), borvista::WritePdfEntry>);
