// SPDX-License-Identifier: GPL-2.0-or-later
// pcscd's polkit check refusing the client is told from pcscd's absence: SCardEstablishContext
// reports the refusal as a failed exchange, or as no service while pcscd listens on its socket.
#include <PCSC/winscard.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "PcscErrors.h"

using namespace borvista;

namespace {

// A UNIX socket at `path` (listening or not) in place of pcscd's, named to the library as
// PCSCLITE_CSOCK_NAME, for the test's life.
class Socket {
 public:
  Socket(const std::string& path, bool listening) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
  }
  ~Socket() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

TEST(PcscErrors, ARefusalIsToldFromAnAbsentPcscd) {
  char folder[] = "/tmp/borvista-pcsc-errors.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/pcscd.comm";
  ::setenv("PCSCLITE_CSOCK_NAME", path.c_str(), 1);

  EXPECT_EQ(EstablishResult(SCARD_E_NO_SERVICE), SCARD_E_NO_SERVICE);  // no socket
  {
    const Socket left(path, false);  // a dead pcscd's socket file
    EXPECT_EQ(EstablishResult(SCARD_E_NO_SERVICE), SCARD_E_NO_SERVICE);
  }
  {
    const Socket listening(path, true);  // pcscd there, closing on the client at once
    EXPECT_EQ(EstablishResult(SCARD_E_NO_SERVICE), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(EstablishResult(SCARD_F_COMM_ERROR), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(EstablishResult(SCARD_S_SUCCESS), SCARD_S_SUCCESS);
  }
  EXPECT_EQ(EstablishResult(SCARD_F_COMM_ERROR), SCARD_W_SECURITY_VIOLATION);
  const std::string refused = DescribePcscError(SCARD_W_SECURITY_VIOLATION);
  EXPECT_NE(refused.find("org.debian.pcsc-lite.access_pcsc"), std::string::npos) << refused;
  EXPECT_NE(refused.find("polkit"), std::string::npos) << refused;

  ::unsetenv("PCSCLITE_CSOCK_NAME");
  std::filesystem::remove_all(folder);
}
