#pragma once
// Fixtures for tests over the Win32 stand-in, which drive its test controls
// and so build only against the stand-in, never the real Windows headers.

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"
#include "win32/testctl.h"

namespace test_support {

// Starts from the stand-in's controls cleared, and clears them again after,
// so that nothing one test sets up reaches the next.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { win32::testctl::reset(); }
  void TearDown() override { win32::testctl::reset(); }
};

// As StandInTest, with named mutexes, the registry and the window sockets in
// a session folder of the test's own, removed after it: tests that run at
// once, and the processes they start, stay apart.
class StandInSessionTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    win32::testctl::set_session_dir(session_.path());
  }
  TempDir session_;
};

}  // namespace test_support
