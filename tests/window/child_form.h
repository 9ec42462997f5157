// A window in a child process of a test, for cases that may block or end the process: the
// child's own application (the test process makes none) and a Form1 on fake clocks, whose
// Load reads the settings as the real window's does.
#pragma once

#include <QApplication>
#include <cstdlib>

#include "clock/fake_clock.h"
#include "support/test_env.h"
#include "window/form1.h"

namespace gpsclock::testing {

// Runs `body(form)` on that window and gives back what it returns.
template <typename Body>
auto WithChildForm(Body&& body) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "gpsclock-test-child";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  PinZone("CET-1");
  FakeLocalClock local;
  FakeSystemClock system(&local);
  Form1 form(system, local);
  return body(form);
}

}  // namespace gpsclock::testing
