// While connected and no accepted RMC came for 3 s, the GpsTime box turns red and its tool
// tip says for how long and what came instead; nothing moves, and the next accepted fix
// clears it at once. The data watch runs on the window's fake clock, which the test moves; the port
// is a pseudo-terminal the test writes, through each back end.
#include <QPalette>
#include <map>

#include "window_harness.h"

namespace gpsclock::testing {
namespace {

const std::string kRmc =
    Sentence("$GPRMC,101542.00,A,4548.2000,N,00911.7000,E,000.0,000.0,211226,002.4,E");
const std::string kGga = Sentence("$GPGGA,101542.00,4548.2000,N,00911.7000,E,1,08,0.9,120.0,M,,");

class NoDataTest : public WindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeForm().show();
    Control<QCheckBox>("OcxAlt")->setChecked(GetParam());
    Control<QLineEdit>("txtComPort")->setText("7");
  }

  std::map<QString, QRect> Places() const {
    std::map<QString, QRect> places;
    for (const QWidget* w : form_->findChildren<QWidget*>())
      places[w->objectName()] = w->geometry();
    return places;
  }
  QString Tip() const { return Control("txtUT")->toolTip(); }
  bool Red() const { return Control("txtUT")->palette().color(QPalette::Text) == QColor(Qt::red); }
  // What the test sent has reached the window.
  bool Delivered(const TestPty& pty) {
    return SpinUntil([&] { return pty.Waiting() == 0; }) && (SpinFor(50), true);
  }

  // Lets `ms` pass on the window's monotonic clock alone, as the data watch reads it.
  void Pass(std::int64_t ms) {
    local_.SetMonotonic(AddSeconds(local_.Monotonic(), static_cast<double>(ms) / 1000));
  }
};

TEST_P(NoDataTest, TheGpsTimeBoxSaysSoAndClearsAtTheNextFix) {
  TestPty pty(7);
  Click("Command1");
  ASSERT_EQ(Caption(), "&Stop");
  ASSERT_TRUE(SpinUntil([&] { return form_->Pipe().NoDataWatch().Running(); }));
  const auto places = Places();

  // Sentences come, but no RMC.
  std::string others;
  while (others.size() < 4000) others += kGga;
  pty.Send(others);
  ASSERT_TRUE(Delivered(pty));
  Pass(2000);
  SpinFor(1100);  // a tick of the watch: too soon to say anything
  EXPECT_EQ(Tip(), "");
  EXPECT_FALSE(Red());
  Pass(10'000);
  ASSERT_TRUE(SpinUntil([&] { return !Tip().isEmpty(); }));
  EXPECT_EQ(Tip().toStdString(), "nessun dato valido da 12 s; ricevuti " +
                                     std::to_string(others.size()) + " byte senza \"RMC\"");
  EXPECT_TRUE(Red());
  EXPECT_EQ(Text("txtUT"), "");
  EXPECT_EQ(Places(), places);

  // The next accepted fix clears it at once, without waiting for a tick.
  pty.Send(kRmc);
  ASSERT_TRUE(SpinUntil([&] { return Text("txtUT") == "10:15:42"; }));
  EXPECT_EQ(Tip(), "");
  EXPECT_FALSE(Red());

  // Silence, then the line lost and being reopened.
  Pass(3000);
  ASSERT_TRUE(SpinUntil([&] { return !Tip().isEmpty(); }));
  EXPECT_EQ(Tip(), "nessun dato valido da 3 s; nessun byte ricevuto");
  pty.CloseMaster();
  ASSERT_TRUE(SpinUntil(
      [&] { return GetParam() ? DirectLink(*form_).Reopening() : MSComm1(*form_).Reopening(); }));
  Pass(2000);
  ASSERT_TRUE(SpinUntil([&] { return Tip().toStdString().ends_with("riapertura in corso"); }));
  EXPECT_EQ(Tip(), "nessun dato valido da 5 s; porta persa, riapertura in corso");
  EXPECT_EQ(Caption(), "&Stop");
  EXPECT_EQ(Places(), places);

  // Stop: not connected, nothing to say.
  Click("Command1");
  ASSERT_TRUE(SpinUntil([&] { return Tip().isEmpty(); }));
  EXPECT_FALSE(Red());
}

// Bytes that never make a sentence: a receiver at another line speed.
TEST_P(NoDataTest, NoiseSuggestsAnotherLineSpeed) {
  TestPty pty(7);
  Click("Command1");
  ASSERT_TRUE(SpinUntil([&] { return form_->Pipe().NoDataWatch().Running(); }));
  std::string noise;
  for (int i = 0; i < 600; ++i) noise += static_cast<char>(0x80 | (i * 37 % 128));
  pty.Send(noise);
  // Bytes without LF reach the serial control at its next drain of the line.
  ASSERT_TRUE(SpinUntil([&] { return form_->Pipe().NoDataWatch().Bytes() == noise.size(); }));
  Pass(4000);
  ASSERT_TRUE(SpinUntil([&] { return !Tip().isEmpty(); }));
  EXPECT_EQ(Tip().toStdString(),
            "nessun dato valido da 4 s; ricevuti 600 byte senza alcuna frase NMEA: il ricevitore "
            "usa forse un'altra velocità di linea, non 9600 baud");
  EXPECT_TRUE(Red());
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, NoDataTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "Direct" : "SerialControl";
                         });

}  // namespace
}  // namespace gpsclock::testing
