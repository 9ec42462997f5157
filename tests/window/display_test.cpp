// What the window shows of the receive cycle: the fix in the data boxes, the PC time, the
// offset, boxes left alone by a rejected sentence, and updates that did not happen.
#include <cerrno>
#include <cstring>
#include <fstream>

#include "window_harness.h"

namespace gpsclock::testing {
namespace {

// 45 deg 07.407' N = 45.12345, 9 deg 11.7' E = 9.195, 12.5 knots * 0.54 = 6.75.
const std::string kRmc =
    Sentence("$GPRMC,090000,A,4507.407,N,00911.700,E,012.5,271.3,211226,002.4,E");

const char* const kDataBoxes[] = {"txtUT", "txtRW", "txtLA", "txtLAD", "txtLO", "txtLOD", "txtSK",
                                  "txtCO", "txtDS", "txtMD", "TOraPc", "LDIF",  "Text2"};

class DisplayTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeForm().show();
  }
  void Feed(const std::string& text) { form_->receiver().ReceiveCycle(text); }
  QStringList Boxes() const {
    QStringList texts;
    for (const char* name : kDataBoxes) texts << Text(name);
    return texts;
  }
  bool Red() const {
    return Control<QLineEdit>("Text2")->palette().color(QPalette::Text) == QColor(Qt::red);
  }
};

TEST_F(DisplayTest, BeforeTheFirstSentence) {
  EXPECT_EQ(Boxes(),
            QStringList({"", "", "", "", "", "", "", "", "", "", "", "0", "Aggiornamenti Orari"}));
}

TEST_F(DisplayTest, AcceptedSentenceFillsTheBoxes) {
  struct Row {
    const char* locale;
    const char* latitude;
    const char* longitude;
    const char* speed;
    const char* course;
    const char* mag_dec;
    const char* pc_time;
  };
  for (const Row& row :
       {Row{"en_US.UTF-8", "45.12345", "9.195", "6.75", "271.3", "2.4", "10:00:01 AM"},
        Row{"it_IT.UTF-8", "45,12345", "9,195", "6,75", "271,3", "2,4", "10:00:01"}}) {
    SCOPED_TRACE(row.locale);
    ASSERT_TRUE(PinLocale(row.locale));
    local_.SetLocal(2026, 12, 21, 10, 0, 1, 250'000'000);
    Feed(kRmc);
    EXPECT_EQ(Text("txtUT"), "09:00:00");
    EXPECT_EQ(Text("txtRW"), "False");
    EXPECT_EQ(Text("txtLA"), row.latitude);
    EXPECT_EQ(Text("txtLAD"), "N");
    EXPECT_EQ(Text("txtLO"), row.longitude);
    EXPECT_EQ(Text("txtLOD"), "E");
    EXPECT_EQ(Text("txtSK"), row.speed);
    EXPECT_EQ(Text("txtCO"), row.course);
    EXPECT_EQ(Text("txtDS"), "21.12.26");
    EXPECT_EQ(Text("txtMD"), row.mag_dec);
    EXPECT_EQ(Text("TOraPc"), row.pc_time);
    // PC 10:00:01.25 local, GPS 09:00:00 UTC = 10:00:00 local.
    EXPECT_EQ(Text("LDIF"), "1250");
  }
}

// LDIF shows the number the clock check hands on: whole milliseconds, halves away from
// zero, plain digits with no group separator in any locale.
TEST_F(DisplayTest, TheOffsetIsWrittenAtTheWindowsEdge) {
  struct Row {
    double ms;
    const char* text;
  };
  const Row rows[] = {{0.0, "0"},
                      {100.4, "100"},
                      {62.5, "63"},
                      {-62.5, "-63"},
                      {-0.4, "0"},
                      {1234567.5, "1234568"},
                      {-3600000.0, "-3600000"},
                      {43199999.6, "43200000"}};
  for (const char* locale : {"en_US.UTF-8", "it_IT.UTF-8", "de_DE.UTF-8"}) {
    ASSERT_TRUE(PinLocale(locale));
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(locale) + " " + row.text);
      form_->ShowOffset(row.ms);
      EXPECT_EQ(Text("LDIF"), row.text);
    }
  }
}

TEST_F(DisplayTest, ReceiverWarningAndEmptyFields) {
  Feed(Sentence("$GPRMC,090000,V,,,,,,0,,,"));
  EXPECT_EQ(Text("txtRW"), "True");
  EXPECT_EQ(Text("txtCO"), "0");
  EXPECT_EQ(Text("txtDS"), "");
}

TEST_F(DisplayTest, RejectedSentenceChangesNoBox) {
  Feed(kRmc);
  const QStringList before = Boxes();
  local_.SetLocal(2026, 12, 21, 10, 0, 5);
  std::string bad_checksum = Sentence("$GPRMC,090004,A,4600.000,S,01000.000,W,1,2,221226,3,W");
  bad_checksum[bad_checksum.size() - 3] ^= 1;
  for (const std::string& rejected :
       {bad_checksum, std::string("$GPRMC,090004,A,4600.000,S*00\r\n"),
        Sentence("$GPRMC,,A,4600.000,S,01000.000,W,1,2,221226,3,W")}) {
    SCOPED_TRACE(rejected);
    Feed(rejected);
    EXPECT_EQ(Boxes(), before);
  }
}

TEST_F(DisplayTest, RefusedChangeShowsOnText2) {
  Feed(kRmc);  // txtDS now holds the date a forced update needs
  system_.refuse_with = Error::FromErrno(EPERM, "EPERM");
  Click("Command2");
  ASSERT_EQ(system_.targets.size(), 1u);
  EXPECT_TRUE(Text("Text2").startsWith("1)AGG. 09:00:00 Diff ")) << Text("Text2").toStdString();
  EXPECT_TRUE(Red());
  const QString tip = Control<QLineEdit>("Text2")->toolTip();
  EXPECT_TRUE(tip.contains("may not set the system clock")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("sudo setcap cap_sys_time+ep build/bin/gpsclock"));

  system_.refuse_with = Error::Of(Errc::kDryRun, "dry run");
  Click("Command2");
  EXPECT_TRUE(Red());
  EXPECT_EQ(Control<QLineEdit>("Text2")->toolTip(), "dry run");

  // The next update that sets the clock clears it.
  system_.refuse_with.reset();
  Click("Command2");
  EXPECT_EQ(system_.targets.size(), 3u);
  EXPECT_TRUE(Text("Text2").startsWith("3)AGG. "));
  EXPECT_FALSE(Red());
  EXPECT_TRUE(Control<QLineEdit>("Text2")->toolTip().isEmpty());
}

TEST_F(DisplayTest, FailedUpdateShowsOnText2) {
  Feed(kRmc);
  std::filesystem::create_directory("ORARIO.txt");  // the log cannot be opened
  const QString before = Text("Text2");
  Click("Command2");
  EXPECT_TRUE(Red());
  EXPECT_FALSE(Control<QLineEdit>("Text2")->toolTip().isEmpty());
  EXPECT_EQ(Text("Text2"), before);
  // A skipped update (no date shown) leaves it as it was.
  Control<QLineEdit>("txtDS")->clear();
  std::filesystem::remove("ORARIO.txt");
  Click("Command2");
  EXPECT_TRUE(Red());
}

}  // namespace
}  // namespace gpsclock::testing
