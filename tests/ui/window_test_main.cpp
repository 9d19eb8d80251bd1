// SPDX-License-Identifier: GPL-2.0-or-later
// main() of the window tests: one QApplication for the whole run, made before the tests
// and destroyed before the program's static objects.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
