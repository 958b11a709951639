#pragma once
// A fixture for tests that reach the Win32 stand-in through its remote test
// controls, as roziv-ctl and a person at the simulated desktop do.

#include <optional>
#include <string>

#include "test_support/stand_in.h"
#include "test_support/temp_dir.h"
#include "win32/remote_control.h"
#include "win32/testctl.h"

namespace test_support {

// As StandInTest, with a folder of the test's own (`dir_`) that holds the
// session folder ("session") and the socket the controls are served on for
// the whole test.
class ControlServerTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    win32::testctl::set_session_dir(dir_.path() / "session");
    auto server = win32::remote::ControlServer::start(socket_);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_.emplace(std::move(*server));
  }
  void TearDown() override {
    server_.reset();
    StandInTest::TearDown();
  }

  TempDir dir_;
  std::string socket_ = (dir_.path() / "control.sock").string();
  std::optional<win32::remote::ControlServer> server_;
};

}  // namespace test_support
