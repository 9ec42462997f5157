// While connected and no usable fix came for 3 s, the GpsTime box shows it itself: a red
// background whatever it holds, a red "nessun dato" while it is empty, and the reason in its
// tool tip; Diff ms greys once its measure is older than 3 s, naming the time of that
// measure. Nothing moves, and the next usable fix clears both at once. An RMC with a right
// checksum but no time, date or status A is no usable fix. The data watch runs on the
// window's fake clock, which the test moves; the port is a pseudo-terminal the test writes,
// through each back end.
#include <QPalette>
#include <cstdio>
#include <map>

#include "window_harness.h"

namespace gpsclock::testing {
namespace {

const std::string kRmc =
    Sentence("$GPRMC,101542.00,A,4548.2000,N,00911.7000,E,000.0,000.0,211226,002.4,E");
const std::string kLaterRmc =
    Sentence("$GPRMC,101547.00,A,4548.2000,N,00911.7000,E,000.0,000.0,211226,002.4,E");
const std::string kGga = Sentence("$GPGGA,101542.00,4548.2000,N,00911.7000,E,1,08,0.9,120.0,M,,");
// What a receiver without a fix sends, checksum and all.
const std::string kNoFix = "$GPRMC,,V,,,,,,,,,,N*53\r\n";

bool Red(const QColor& c) {
  return (c.hsvHue() <= 10 || c.hsvHue() >= 350) && c.hsvSaturation() >= 64;
}

class NoDataTest : public WindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeForm().show();
    Control<QCheckBox>("OcxAlt")->setChecked(GetParam());
    Control<QLineEdit>("txtComPort")->setText("7");
  }

  void Connect() {
    Click("Command1");
    ASSERT_EQ(Caption(), "&Stop");
    ASSERT_TRUE(SpinUntil([&] { return form_->Pipe().NoDataWatch().Running(); }));
  }
  std::map<QString, QRect> Places() const {
    std::map<QString, QRect> places;
    for (const QWidget* w : form_->findChildren<QWidget*>())
      places[w->objectName()] = w->geometry();
    return places;
  }
  QString Tip() const { return Control("txtUT")->toolTip(); }
  // The no-data state as the box shows it: its background, and its placeholder while empty.
  bool Shown() const {
    const QLineEdit* box = Control("txtUT");
    const bool red = Red(box->palette().color(QPalette::Base));
    EXPECT_EQ(box->placeholderText(), red ? "nessun dato" : "");
    if (red) {
      EXPECT_TRUE(Red(box->palette().color(QPalette::PlaceholderText)));
    }
    // The text keeps its own colour.
    EXPECT_EQ(box->palette().color(QPalette::Text),
              Control("txtRW")->palette().color(QPalette::Text));
    return red;
  }
  bool OffsetGreyed() const {
    const QColor c = Control("LDIF")->palette().color(QPalette::Text);
    return c != Control("txtRW")->palette().color(QPalette::Text) && c.hsvSaturation() == 0;
  }
  QString OffsetTip() const { return Control("LDIF")->toolTip(); }
  // What the test sent has reached the window.
  bool Delivered(const TestPty& pty) {
    return SpinUntil([&] { return pty.Waiting() == 0; }) && (SpinFor(50), true);
  }
  // Lets `ms` pass on the window's clocks, as the data watch and the offset's age read them.
  void Pass(std::int64_t ms) { local_.Advance(static_cast<double>(ms) / 1000); }
  // "ultima misura alle hh:mm:ss" for the PC's time now.
  std::string MeasuredNow() const {
    const LocalReading now = ReadLocal(local_);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
    return std::string("ultima misura alle ") + text;
  }
};

TEST_P(NoDataTest, TheGpsTimeBoxSaysSoAndClearsAtTheNextFix) {
  TestPty pty(7);
  ASSERT_NO_FATAL_FAILURE(Connect());
  const auto places = Places();

  // Sentences come, but no RMC.
  std::string others;
  while (others.size() < 4000) others += kGga;
  pty.Send(others);
  ASSERT_TRUE(Delivered(pty));
  Pass(2000);
  SpinFor(1100);  // a tick of the watch: too soon to say anything
  EXPECT_EQ(Tip(), "");
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(OffsetGreyed());
  Pass(10'000);
  ASSERT_TRUE(SpinUntil([&] { return !Tip().isEmpty(); }));
  EXPECT_EQ(Tip().toStdString(), "nessun dato valido da 12 s; ricevuti " +
                                     std::to_string(others.size()) + " byte senza \"RMC\"");
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Text("txtUT"), "");
  // No measure yet: the "0" is no offset to rely on.
  EXPECT_TRUE(OffsetGreyed());
  EXPECT_EQ(OffsetTip(), "ancora nessuna misura");
  EXPECT_EQ(Places(), places);

  // The next usable fix clears it at once, without waiting for a tick.
  pty.Send(kRmc);
  ASSERT_TRUE(SpinUntil([&] { return Text("txtUT") == "10:15:42"; }));
  const std::string measured = MeasuredNow();
  EXPECT_EQ(Tip(), "");
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(OffsetGreyed());
  EXPECT_TRUE(OffsetTip().startsWith("Diff filtrata: ")) << OffsetTip().toStdString();

  // Silence: the box keeps its text on red, and the offset greys with its measure's time.
  Pass(3000);
  SpinFor(1100);
  EXPECT_FALSE(OffsetGreyed()) << "3 s old is not older than 3 s";
  Pass(1);
  ASSERT_TRUE(SpinUntil([&] { return !Tip().isEmpty() && OffsetGreyed(); }));
  EXPECT_EQ(Tip(), "nessun dato valido da 3 s; nessun byte ricevuto");
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Text("txtUT"), "10:15:42");
  EXPECT_EQ(OffsetTip().toStdString(), measured);

  // The line lost and being reopened.
  pty.CloseMaster();
  ASSERT_TRUE(SpinUntil(
      [&] { return GetParam() ? DirectLink(*form_).Reopening() : MSComm1(*form_).Reopening(); }));
  Pass(2000);
  ASSERT_TRUE(SpinUntil([&] { return Tip().toStdString().ends_with("riapertura in corso"); }));
  EXPECT_EQ(Tip(), "nessun dato valido da 5 s; porta persa, riapertura in corso");
  EXPECT_EQ(Caption(), "&Stop");
  EXPECT_EQ(Places(), places);

  // Stop: not connected, nothing to say; the offset's measure stays old.
  Click("Command1");
  ASSERT_TRUE(SpinUntil([&] { return Tip().isEmpty(); }));
  EXPECT_FALSE(Shown());
  EXPECT_TRUE(OffsetGreyed());
}

// Bytes that never make a sentence: a receiver at another line speed. The reason names the
// setting and the file it is in.
TEST_P(NoDataTest, NoiseNamesTheLineSpeedSetting) {
  TestPty pty(7);
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::string noise;
  for (int i = 0; i < 600; ++i) noise += static_cast<char>(0x80 | (i * 37 % 128));
  pty.Send(noise);
  // Bytes without LF reach the serial control at its next drain of the line.
  ASSERT_TRUE(SpinUntil([&] { return form_->Pipe().NoDataWatch().Bytes() == noise.size(); }));
  Pass(4000);
  ASSERT_TRUE(SpinUntil([&] { return !Tip().isEmpty(); }));
  EXPECT_EQ(Tip().toStdString(),
            "nessun dato valido da 4 s; ricevuti 600 byte senza alcuna frase NMEA: il ricevitore "
            "usa forse un'altra velocità di linea, non 9600 baud\nimposta quella giusta in "
            "TSpeed nel file " +
                (dir_.path() / "config/GPS/GPS.ini").string() + " e riavvia");
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Text("txtUT"), "");
  EXPECT_TRUE(OffsetGreyed());
}

// A receiver still searching sends RMC with a right checksum and nothing in them, from the
// start (a cold start) or after a fix was lost: it is no data, and no box fills.
TEST_P(NoDataTest, AReceiverWithoutAFixIsNoData) {
  ASSERT_EQ(Sentence("$GPRMC,,V,,,,,,,,,,N"), kNoFix);
  TestPty pty(7);
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (int s = 0; s < 4; ++s) {
    pty.Send(kNoFix);
    ASSERT_TRUE(Delivered(pty));
    Pass(1000);
  }
  ASSERT_TRUE(SpinUntil([&] { return !Tip().isEmpty(); }));
  EXPECT_EQ(Tip().toStdString(),
            "nessun dato valido da 4 s; ricevuti " + std::to_string(4 * kNoFix.size()) +
                " byte con \"RMC\" ma senza posizione (manca l'ora, la data o lo stato A)");
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Text("txtUT"), "");
  EXPECT_EQ(Text("LDIF"), "0");
  EXPECT_TRUE(OffsetGreyed());
  EXPECT_EQ(OffsetTip(), "ancora nessuna misura");
}

TEST_P(NoDataTest, AFixLostMidRun) {
  TestPty pty(7);
  ASSERT_NO_FATAL_FAILURE(Connect());
  pty.Send(kRmc);
  ASSERT_TRUE(SpinUntil([&] { return Text("txtUT") == "10:15:42"; }));
  const std::string measured = MeasuredNow();
  const QString offset = Text("LDIF");
  // The fix is lost: the receiver goes on sending, without one.
  for (int s = 1; s <= 2; ++s) {
    Pass(1000);
    pty.Send(kNoFix);
    ASSERT_TRUE(Delivered(pty));
    SpinFor(1100);
    ASSERT_FALSE(Shown()) << s << " s";
    ASSERT_FALSE(OffsetGreyed()) << s << " s";
  }
  Pass(1001);
  pty.Send(kNoFix);
  ASSERT_TRUE(SpinUntil([&] { return !Tip().isEmpty() && OffsetGreyed(); }));
  EXPECT_TRUE(Tip().endsWith("ma senza posizione (manca l'ora, la data o lo stato A)"))
      << Tip().toStdString();
  EXPECT_TRUE(Shown());
  // Both boxes keep their texts.
  EXPECT_EQ(Text("txtUT"), "10:15:42");
  EXPECT_EQ(Text("LDIF"), offset);
  EXPECT_EQ(OffsetTip().toStdString(), measured);

  // The fix is back: both clear at once.
  pty.Send(kLaterRmc);
  ASSERT_TRUE(SpinUntil([&] { return Text("txtUT") == "10:15:47"; }));
  EXPECT_EQ(Tip(), "");
  EXPECT_FALSE(Shown());
  EXPECT_FALSE(OffsetGreyed());
  EXPECT_TRUE(OffsetTip().startsWith("Diff filtrata: ")) << OffsetTip().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, NoDataTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "Direct" : "SerialControl";
                         });

}  // namespace
}  // namespace gpsclock::testing
