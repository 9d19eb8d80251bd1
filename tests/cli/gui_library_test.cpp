// SPDX-License-Identifier: GPL-2.0-or-later
// The program finds each entry of its Gui library by the name and type it declares, and
// loads no library from a folder that others may write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "GuiEntries.h"
#include "GuiLibraryLoader.h"

using namespace borvista;

// Both tests ask a loader for entries by name: a failed lookup returns null and leaves its reason
// in whyNot, which the failure messages print. The first uses the library's own folder, the second
// a copy in a temporary one.
TEST(GuiLibraryLoader, EveryEntryIsThere) {
  GuiLibraryLoader gui(GUI_LIBRARY_DIR);
  std::string whyNot;
  EXPECT_NE(gui.entry<OpenWindowEntry>(kOpenWindowEntry, whyNot), nullptr) << whyNot;
  EXPECT_NE(gui.entry<MakePdfApplicationEntry>(kMakePdfApplicationEntry, whyNot), nullptr)
      << whyNot;
  EXPECT_NE(gui.entry<WritePdfEntry>(kWritePdfEntry, whyNot), nullptr) << whyNot;
  EXPECT_EQ(gui.entry<WritePdfEntry>("borvista_no_such_entry", whyNot), nullptr);
  EXPECT_NE(whyNot.find("borvista_no_such_entry"), std::string::npos) << whyNot;
}

TEST(GuiLibraryLoader, AFolderOthersMayWriteIsRefusedAndAMissingLibraryNamed) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("borvista-gui-test." + std::to_string(getpid()));
  fs::create_directory(dir);
  fs::copy_file(fs::path(GUI_LIBRARY_DIR) / kGuiLibraryFile, dir / kGuiLibraryFile);
  // The umask trims the mode a new folder gets, so chmod sets 0777 afterwards.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  std::string whyNot;
  EXPECT_EQ(GuiLibraryLoader(dir).entry<OpenWindowEntry>(kOpenWindowEntry, whyNot), nullptr);
  // Searching back from position 0 matches only at the start, so 0 means the message begins with
  // this text; what follows the colon is left open.
  EXPECT_EQ(whyNot.rfind(
                "the window's library " + (dir / kGuiLibraryFile).string() + " is not loaded: ", 0),
            0u)
      << whyNot;
  fs::remove_all(dir);

  EXPECT_EQ(GuiLibraryLoader(dir).entry<OpenWindowEntry>(kOpenWindowEntry, whyNot), nullptr);
  EXPECT_NE(whyNot.find(kGuiLibraryFile), std::string::npos) << whyNot;
}
