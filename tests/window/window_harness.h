// Test harness for the window and the end-to-end tests: one QApplication per process, a
// Form1 on the fake system clock in a temporary working directory and settings folder,
// pseudo-terminals linked as COM ports, a catcher for the modal error box, and a direct look
// at the settings file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clock/fake_clock.h"
#include "clock/local_clock.h"
#include "serial/control_source.h"
#include "serial/direct_source.h"
#include "serial/sources.h"
#include "settings/settings_store.h"
#include "support/nmea_sentence.h"
#include "support/test_env.h"
#include "support/test_pty.h"
#include "window/form1.h"

namespace gpsclock::testing {

// The two back ends of a window's pipeline.
inline DirectPort& DirectLink(Form1& form) {
  return static_cast<DirectSource*>(form.Pipe().SourceOf(kDirectSource))->Port();
}
inline MSComm& MSComm1(Form1& form) {
  return static_cast<ControlSource*>(form.Pipe().SourceOf(kControlSource))->Control();
}

// The one QApplication of the test process, made before the first test and destroyed
// after the last one, while the Qt statics it needs still live.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "gpsclock-window-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }
  static QApplication& App() { return *app_; }

 private:
  static inline std::unique_ptr<QApplication> app_;
};
inline ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// The application object; it also runs setlocale(LC_ALL, ""), so pin the locale after it.
inline QApplication& App() { return AppEnvironment::App(); }

// "$GPRMC,..." + "*" + the XOR checksum + CR LF.
inline std::string Sentence(std::string_view body) {
  return NmeaSentence(body.substr(1), {.crlf = true});
}

// Closes every modal message box that opens while it lives, noting what it showed.
class MessageBoxCatcher {
 public:
  struct Seen {
    QString title;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool modal = false;
  };

  MessageBoxCatcher() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { CloseOpenBox(); });
    timer_.start();
  }

  int count() const { return count_; }
  const Seen& last() const { return last_; }

 private:
  void CloseOpenBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    ++count_;
    last_.title = box->windowTitle();
    last_.text = box->text();
    last_.informative = box->informativeText();
    last_.icon = box->icon();
    last_.buttons.clear();
    for (QAbstractButton* b : box->buttons()) last_.buttons << b->text();
    last_.modal = box->isModal();
    box->button(QMessageBox::Ok) != nullptr ? box->button(QMessageBox::Ok)->click() : box->reject();
  }

  QTimer timer_;
  int count_ = 0;
  Seen last_;
};

// The store as a file: what keys it holds and their texts.
inline QStringList StoredKeys() {
  QSettings file(SettingsStore::FilePath(), QSettings::IniFormat);
  return file.allKeys();
}
inline QString Stored(const QString& key) {
  QSettings file(SettingsStore::FilePath(), QSettings::IniFormat);
  return file.value(QString(kSettingsGroup) + "/" + key, "<absent>").toString();
}
inline void Store(const QString& key, const QString& value) {
  QSettings file(SettingsStore::FilePath(), QSettings::IniFormat);
  file.setValue(QString(kSettingsGroup) + "/" + key, value);
  file.sync();
  ASSERT_EQ(file.status(), QSettings::NoError);
}

// Whether gpsclock-sim is ready on COMn: its link and the owner record beside it, which it
// writes once the link is made and without which the window refuses the pseudo-terminal.
inline bool SimulatorLinked(int n) { return PtyLinkStands(n); }

// The window as gpsclock makes it, noting each update's outcome as it is shown.
class OutcomeRecordingForm1 : public Form1 {
 public:
  using Form1::Form1;
  void UpdateOutcomeKnown(const UpdateOutcome& outcome) override {
    outcomes.push_back(outcome);
    Form1::UpdateOutcomeKnown(outcome);
  }
  std::vector<UpdateOutcome> outcomes;
};

// What a window runs in under test: the application, en_US (decimal point), TZ=CET-1, and
// `dir` as its working directory and settings folder.
inline ::testing::AssertionResult EnterWindowFolder(ScopedTempDir& dir) {
  App();
  if (!PinLocale("en_US.UTF-8")) return ::testing::AssertionFailure() << "no locale en_US.UTF-8";
  PinZone("CET-1");
  dir.EnterAsWorkingDir().UseAsConfigHome();
  return ::testing::AssertionSuccess();
}

// The fake local clock moves with what the fake system clock sets; the real one does not.
inline FakeLocalClock* MovedBySetting(FakeLocalClock& clock) { return &clock; }
inline FakeLocalClock* MovedBySetting(const LocalClock&) { return nullptr; }

// A fresh window per test on `PcClock` for the PC's time and the fake system clock, which
// records and never sets: en_US (decimal point), TZ=CET-1, its own working directory and
// settings folder. The window tests run it on the fake local clock, the end-to-end tests on
// the real one.
template <typename PcClock>
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(EnterWindowFolder(dir_)); }
  void TearDown() override {
    if (form_) form_->close();
    form_.reset();
  }

  Form1& MakeForm() {
    form_ = std::make_unique<Form1>(system_, local_);
    return *form_;
  }

  template <typename T = QLineEdit>
  T* Control(const char* name) const {
    T* control = form_->findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }
  QString Text(const char* name) const { return Control<QLineEdit>(name)->text(); }
  QString Caption() const { return Control<QPushButton>("Command1")->text(); }
  void Click(const char* name) const { Control<QAbstractButton>(name)->click(); }

  ScopedTempDir dir_;
  PcClock local_;
  FakeSystemClock system_{MovedBySetting(local_)};
  std::unique_ptr<Form1> form_;
};

// The window on fake clocks, the PC at 2026-12-21 10:00:00 local.
class WindowTest : public FormTest<FakeLocalClock> {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    local_.SetLocal(2026, 12, 21, 10, 0, 0);
  }
};

}  // namespace gpsclock::testing
