// SPDX-License-Identifier: GPL-2.0-or-later
// USB serial devices listed from a fake sysfs tree laid out as the kernel lays out usb-serial
// (ttyUSB: tty below the interface below the USB device) and CDC ACM (ttyACM: the
// interface is the tty's device) adapters. No device is opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "SerialDevices.h"

using namespace borvista;
namespace fs = std::filesystem;

namespace {

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("sysfs-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "class" / "tty");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A USB device at `usbPath` below devices/, with the attributes given (empty: absent).
  fs::path usbDevice(const std::string& usbPath, const std::string& product,
                     const std::string& manufacturer) {
    const fs::path dir = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / usbPath;
    fs::create_directories(dir);
    write(dir / "idVendor", "0403");
    if (!product.empty()) {
      write(dir / "product", product);
    }
    if (!manufacturer.empty()) {
      write(dir / "manufacturer", manufacturer);
    }
    return dir;
  }
  // The tty `name` whose device directory is `deviceDir`, linked from class/tty.
  void tty(const std::string& name, const fs::path& deviceDir) {
    const fs::path ttyDir = deviceDir / "tty" / name;
    fs::create_directories(ttyDir);
    fs::create_directory_symlink(fs::relative(deviceDir, ttyDir), ttyDir / "device");
    fs::create_directory_symlink(fs::relative(ttyDir, root_ / "class" / "tty"),
                                 root_ / "class" / "tty" / name);
  }
  static void write(const fs::path& file, const std::string& line) {
    std::ofstream(file) << line << "\n";
  }

  fs::path root_;
};

}  // namespace

TEST_F(FakeSysfs, UsbSerialAndAcmDevicesWithTheirProductNamesInNumberOrder) {
  const fs::path ftdi = usbDevice("usb1/1-1", "FT232R USB UART", "FTDI");
  fs::create_directories(ftdi / "1-1:1.0" / "ttyUSB0");
  tty("ttyUSB10", usbDevice("usb1/1-2", "", "Prolific Technology Inc.") / "1-2:1.0" / "ttyUSB10");
  tty("ttyUSB2", usbDevice("usb1/1-3", "", "") / "1-3:1.0" / "ttyUSB2");
  tty("ttyUSB0", ftdi / "1-1:1.0" / "ttyUSB0");
  tty("ttyACM0", usbDevice("usb2/2-1", "Arduino Uno", "Arduino") / "2-1:1.0");
  // Not USB serial: the motherboard's UART, a virtual console, a name that only looks alike.
  tty("ttyS0", root_ / "devices" / "platform" / "serial8250");
  tty("tty1", root_ / "devices" / "virtual" / "tty1");
  tty("ttyUSBx", root_ / "devices" / "virtual" / "ttyUSBx");

  const std::vector<SerialDevice> expected = {{"/dev/ttyACM0", "Arduino Uno"},
                                              {"/dev/ttyUSB0", "FT232R USB UART"},
                                              {"/dev/ttyUSB2", ""},
                                              {"/dev/ttyUSB10", "Prolific Technology Inc."}};
  EXPECT_EQ(ListSerialDevices(root_.string()), expected);
}

TEST_F(FakeSysfs, ATtyWithoutAUsbDeviceAboveOrWithoutADeviceLinkHasNoProductName) {
  tty("ttyUSB0", root_ / "devices" / "virtual" / "gadget" / "ttyUSB0");
  fs::create_directories(root_ / "devices" / "virtual" / "tty" / "ttyACM1");
  fs::create_directory_symlink("../../devices/virtual/tty/ttyACM1",
                               root_ / "class" / "tty" / "ttyACM1");
  const std::vector<SerialDevice> expected = {{"/dev/ttyACM1", ""}, {"/dev/ttyUSB0", ""}};
  EXPECT_EQ(ListSerialDevices(root_.string()), expected);
}

TEST_F(FakeSysfs, NoTtyClassGivesNoDevices) {
  EXPECT_TRUE(ListSerialDevices((root_ / "absent").string()).empty());
}

TEST_F(FakeSysfs, AComPortNeedsItsDeviceNodeAndAUartBehindIt) {
  const fs::path dev = root_ / "dev";
  fs::create_directories(dev);
  // ttyS0: a 16550A (type 4); ttyS1: a node the kernel made with no chip (type 0); ttyS2: a
  // UART in sysfs whose node is missing; ttyS3: a node with no sysfs entry.
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS2", "4"}}) {
    const fs::path uart = root_ / "devices" / "platform" / "serial8250";
    tty(name, uart);
    write(uart / "tty" / name / "type", type);
  }
  for (const char* node : {"ttyS0", "ttyS1", "ttyS3"}) {
    std::ofstream(dev / node).flush();
  }
  const struct {
    int port;
    bool present;
  } cases[] = {{1, true}, {2, false}, {3, false}, {4, false}, {0, false}, {5, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(HasComPort(c.port, root_.string(), dev.string()), c.present) << "COM" << c.port;
  }
}

TEST(PickReader, TheUsersChoiceElseTheReaderHoldingTheCardElseCom1) {
  const ReaderChoice com2 = ComPortChoice(2);
  const ReaderChoice usb{ReaderChoice::Kind::SerialDevice, 0, "/dev/ttyUSB0", "/dev/ttyUSB0"};
  const ReaderChoice emptyA{ReaderChoice::Kind::Pcsc, 0, "A 00 00", "A 00 00"};
  const std::vector<PcscReaderState> cardInB = {{"A 00 00", false}, {"B 00 00", true}};
  const std::vector<PcscReaderState> cardsInBoth = {{"A 00 00", true}, {"B 00 00", true}};
  const std::vector<PcscReaderState> noCard = {{"A 00 00", false}, {"B 00 00", false}};
  const struct {
    const char* name;
    std::optional<ReaderChoice> chosen;
    std::vector<PcscReaderState> pcsc;
    const char* read;  // the label of the reader read; null: none, the user must choose
    std::vector<std::string> cardsIn;
  } cases[] = {
      {"none chosen, one card in B", std::nullopt, cardInB, "B 00 00", {"B 00 00"}},
      {"none chosen, two cards", std::nullopt, cardsInBoth, nullptr, {"A 00 00", "B 00 00"}},
      {"none chosen, no card", std::nullopt, noCard, "Com1", {}},
      {"none chosen, no PC/SC reader", std::nullopt, {}, "Com1", {}},
      {"COM2 chosen, a card in B", com2, cardInB, "Com2", {}},
      {"a USB serial device chosen, two cards", usb, cardsInBoth, "/dev/ttyUSB0", {}},
      {"an empty PC/SC reader chosen", emptyA, cardInB, "A 00 00", {}},
  };
  for (const auto& c : cases) {
    const ReaderPick pick = PickReader(c.chosen, c.pcsc);
    ASSERT_EQ(pick.reader.has_value(), c.read != nullptr) << c.name;
    if (c.read != nullptr) {
      EXPECT_EQ(pick.reader->label, c.read) << c.name;
      EXPECT_EQ(pick.reader->kind == ReaderChoice::Kind::Pcsc,
                std::string(c.read).find("00 00") != std::string::npos)
          << c.name;
    }
    EXPECT_EQ(pick.cardsIn, c.cardsIn) << c.name;
  }
  EXPECT_EQ(CardsInOtherReaders(cardsInBoth, emptyA), std::vector<std::string>{"B 00 00"});
}
