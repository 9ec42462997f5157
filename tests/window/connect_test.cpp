// Connect and Stop with both back ends on pseudo-terminals the tests make, the error box,
// Enter as the default button, and the unload closing whatever is open.
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/said.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

class ConnectTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeForm().show();
  }
  void UseBackEnd(bool direct, const char* port) {
    Control<QCheckBox>("OcxAlt")->setChecked(direct);
    Control<QLineEdit>("txtComPort")->setText(port);
  }
};

TEST_F(ConnectTest, ConnectAndStopWithEachBackEnd) {
  TestPty pty(7);
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "serial control");
    UseBackEnd(direct, "7");
    auto is_open = [&] {
      return direct ? DirectLink(*form_).ApiConnected() : MSComm1(*form_).PortOpen();
    };
    MessageBoxCatcher catcher;
    Click("Command1");
    EXPECT_EQ(Caption(), "&Stop");
    EXPECT_TRUE(is_open());
    if (direct) {
      EXPECT_TRUE(DirectLink(*form_).tmrReceive().isActive());
    } else {
      EXPECT_EQ(MSComm1(*form_).CommPort(), 7);
      EXPECT_EQ(MSComm1(*form_).Settings(), "9600,n,8,1");
      EXPECT_EQ(MSComm1(*form_).RThreshold(), 1);
    }
    Click("Command1");
    EXPECT_EQ(Caption(), "&Connetti");  // without the blank of the initial caption
    EXPECT_FALSE(is_open());
    Click("Command1");  // opens again
    EXPECT_EQ(Caption(), "&Stop");
    EXPECT_TRUE(is_open());
    Click("Command1");
    EXPECT_FALSE(is_open());
    EXPECT_EQ(catcher.count(), 0);
  }
}

// The serial control takes CommPort from the integer reading of the port text, so texts
// that name no device for the direct back end (" 5", "05", "5.0") still open COM5 here.
TEST_F(ConnectTest, TheControlReadsThePortTextAsAnInteger) {
  TestPty pty(5);
  for (const char* text : {" 5", "05", "5.0"}) {
    SCOPED_TRACE(text);
    UseBackEnd(false, text);
    MessageBoxCatcher catcher;
    Click("Command1");
    EXPECT_EQ(catcher.count(), 0);
    EXPECT_EQ(Caption(), "&Stop");
    EXPECT_EQ(MSComm1(*form_).CommPort(), 5);
    EXPECT_TRUE(MSComm1(*form_).PortOpen());
    Click("Command1");
    EXPECT_FALSE(MSComm1(*form_).PortOpen());
  }
}

// No integer reading, a number that names no port: each press shows the box, which says
// the text names no port, and the link stays closed with the caption it had.
TEST_F(ConnectTest, FailedOpenShowsTheErrorBox) {
  struct Row {
    const char* name;
    bool direct;
    const char* port;
  };
  for (const Row& row :
       {Row{"direct, no such port", true, "0"}, Row{"direct, not a port number", true, "05"},
        Row{"direct, beyond the ports", true, "257"},
        Row{"control, no integer reading", false, "abc"}, Row{"control, port 0", false, "0"},
        Row{"control, beyond the ports", false, "300"}}) {
    SCOPED_TRACE(row.name);
    UseBackEnd(row.direct, row.port);
    MessageBoxCatcher catcher;
    Click("Command1");
    ASSERT_EQ(catcher.count(), 1);
    EXPECT_EQ(catcher.last().text, "ERRORE APERTURA PORTA SERIALE");
    EXPECT_EQ(catcher.last().title, "ERRORE");
    EXPECT_EQ(catcher.last().icon, QMessageBox::Critical);
    EXPECT_EQ(catcher.last().buttons.size(), 1);
    EXPECT_TRUE(catcher.last().modal);
    // That the text names no port, and no other port's advice.
    EXPECT_EQ(catcher.last().informative,
              QString("\"%1\" non indica alcuna porta.\nScrivi un numero da 1 a 256, senza spazi "
                      "né zeri iniziali.")
                  .arg(row.port));
    EXPECT_EQ(Caption(), "&Connetti ");
    EXPECT_FALSE(DirectLink(*form_).ApiConnected());
    EXPECT_FALSE(DirectLink(*form_).tmrReceive().isActive());
    EXPECT_FALSE(MSComm1(*form_).PortOpen());
  }
}

// The reason goes beside the fixed text: in the box once, in Italian, with the next step,
// and in English as one line on standard error, naming the COM name, where it leads and
// why it failed.
TEST_F(ConnectTest, TheReasonGoesBesideTheFixedText) {
  const std::string ports = (dir_.path() / "config/GPS/ports").string();
  const std::string file = (dir_.path() / "plain-file").string();
  std::ofstream(file).put('x');
  const std::string gone = (dir_.path() / "gone").string();
  TestPty::LinkComTo(8, gone);
  TestPty::LinkComTo(9, file);
  struct Row {
    const char* name;
    bool direct;
    const char* port;
    std::string said;    // the reason line on standard error, whole
    std::string reason;  // the box's first line, whole
    std::string step;    // how the box's next line begins
  };
  const std::string dangling_said = "COM8 (link " + ports + "/COM8 -> " + gone +
                                    "): no such device (COM8 (link " + ports + "/COM8 -> " + gone +
                                    "): No such file or directory)";
  const std::string file_said = "COM9 (link " + ports + "/COM9 -> " + file + "): not a terminal (" +
                                file + ": not a terminal)";
  const std::string dangling_reason = "COM8 porta a " + gone + ", che non c'è.";
  const std::string file_reason = "COM9 porta a " + file + ", che non è una porta seriale.";
  const std::string file_step =
      "Correggi il collegamento " + ports + "/COM9 (gpsclock --list-ports";
  const Row rows[] = {
      {"dangling link, direct", true, "8", dangling_said, dangling_reason,
       "Ricollega il ricevitore"},
      {"dangling link, control", false, "8", dangling_said, dangling_reason,
       "Ricollega il ricevitore"},
      {"not a terminal, direct", true, "9", file_said, file_reason, file_step},
      {"not a terminal, control", false, "9", file_said, file_reason, file_step},
      {"no port number, direct", true, "05", "COM05: no such device (COM05 names no port)",
       "\"05\" non indica alcuna porta.", "Scrivi un numero"},
      {"no integer reading, control", false, "abc",
       "COMabc: no such device (\"abc\" is no port number)", "\"abc\" non indica alcuna porta.",
       "Scrivi un numero"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UseBackEnd(row.direct, row.port);
    MessageBoxCatcher catcher;
    StartCapturingSaid();
    Click("Command1");
    const std::string said = TakeCapturedSaid();
    ASSERT_EQ(catcher.count(), 1);
    EXPECT_EQ(catcher.last().text, "ERRORE APERTURA PORTA SERIALE");
    EXPECT_EQ(catcher.last().title, "ERRORE");
    EXPECT_EQ(catcher.last().buttons.size(), 1);
    const std::string box = catcher.last().informative.toStdString();
    EXPECT_TRUE(box.starts_with(row.reason + "\n" + row.step)) << box;
    EXPECT_EQ(box.find("No such file"), std::string::npos) << "the reason twice: " << box;
    EXPECT_EQ(box.find("not a terminal"), std::string::npos) << "the reason twice: " << box;
    // Qt's offscreen platform has its own say on standard error; ours is the gpsclock line.
    std::vector<std::string> ours;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("gpsclock:")) ours.push_back(line);
    }
    EXPECT_EQ(ours, std::vector<std::string>{"gpsclock: cannot open " + row.said});
  }
}

// Both back ends run the line at the speed in the hidden TSpeed box; a text that is no
// line speed reads as 9600, with one line on standard error.
TEST_F(ConnectTest, BothBackEndsTakeTheLineSpeedFromTSpeed) {
  TestPty pty(7);
  struct Row {
    const char* tspeed;
    speed_t expected;
    bool complains;
  };
  for (const Row& row : {Row{"38400", B38400, false}, Row{"115200", B115200, false},
                         Row{"4800", B4800, false}, Row{"2400", B9600, true}}) {
    for (const bool direct : {true, false}) {
      SCOPED_TRACE(std::string(row.tspeed) + (direct ? ", direct" : ", serial control"));
      UseBackEnd(direct, "7");
      Control<QLineEdit>("TSpeed")->setText(row.tspeed);
      StartCapturingSaid();
      Click("Command1");
      const std::string said = TakeCapturedSaid();
      ASSERT_EQ(Caption(), "&Stop");
      const termios tio = pty.Termios();
      EXPECT_EQ(cfgetispeed(&tio), row.expected);
      EXPECT_EQ(said.find("gpsclock: TSpeed \"2400\" is no line speed") != std::string::npos,
                row.complains)
          << said;
      Click("Command1");
    }
  }
}

// The direct back end reads TSpeed once, at Connect: every poll that brings bytes runs at
// the speed read then, and a text that is no line speed is said once however many come; a
// new text counts from the next Connect.
TEST_F(ConnectTest, TheDirectBackEndReadsTSpeedOncePerConnect) {
  TestPty pty(7);
  UseBackEnd(true, "7");
  Control<QLineEdit>("TSpeed")->setText("2400");
  StartCapturingSaid();
  Click("Command1");
  ASSERT_EQ(Caption(), "&Stop");
  DirectLink(*form_).tmrReceive().stop();  // the polls below are the only ones
  const std::string rmc =
      Sentence("$GPRMC,090000,A,4507.407,N,00911.700,E,012.5,271.3,211226,002.4,E");
  for (int k = 0; k < 10; ++k) {
    pty.Send(rmc);
    ASSERT_TRUE(pty.WaitUntilWaiting(static_cast<int>(rmc.size())));
    DirectLink(*form_).Poll();
    ASSERT_EQ(pty.Waiting(), 0);
  }
  Control<QLineEdit>("TSpeed")->setText("4800");
  DirectLink(*form_).Poll();
  const std::string said = TakeCapturedSaid();
  EXPECT_EQ(Text("txtUT"), "09:00:00");
  const termios read_at_connect = pty.Termios();
  EXPECT_EQ(cfgetispeed(&read_at_connect), B9600);
  std::size_t complaints = 0;
  for (std::size_t at = 0; (at = said.find("is no line speed", at)) != std::string::npos; ++at) {
    ++complaints;
  }
  EXPECT_EQ(complaints, 1U) << said;

  Click("Command1");
  Click("Command1");
  ASSERT_EQ(Caption(), "&Stop");
  const termios read_again = pty.Termios();
  EXPECT_EQ(cfgetispeed(&read_again), B4800);
  Click("Command1");
}

// The port box's tool tip names the device its text resolves to, at once.
TEST_F(ConnectTest, ThePortBoxToolTipNamesTheDevice) {
  TestPty pty(7);
  const std::string link = (dir_.path() / "config/GPS/ports/COM7").string();
  auto* box = Control<QLineEdit>("txtComPort");
  box->setText("7");
  EXPECT_EQ(box->toolTip().toStdString(),
            "COM7: " + pty.SlavePath() + " (collegamento " + link + ")");
  box->setText("3");
  EXPECT_EQ(box->toolTip(), std::filesystem::exists("/dev/ttyS2")
                                ? QString("COM3: /dev/ttyS2")
                                : QString("COM3 (/dev/ttyS2): non esiste (ENOENT)"));
  box->setText("abc");
  EXPECT_EQ(box->toolTip(), "\"abc\" non indica alcuna porta");
  // Only the serial control reads "07" as 7.
  box->setText("07");
  EXPECT_EQ(box->toolTip().toStdString(),
            "COM7: " + pty.SlavePath() + " (collegamento " + link +
                ")\n(con Ocx Alt. spuntato: \"07\" non indica alcuna porta)");
}

// A port that one back end holds cannot be opened by the other; the first stays open, and
// the box names this window's other back end, not another program (whose process would be
// this window's own).
TEST_F(ConnectTest, PortHeldByTheOtherBackEnd) {
  TestPty pty(7);
  for (const bool direct_first : {false, true}) {
    SCOPED_TRACE(direct_first ? "direct, then the serial control" : "serial control, then direct");
    UseBackEnd(direct_first, "7");
    Click("Command1");
    auto first_open = [&] {
      return direct_first ? DirectLink(*form_).ApiConnected() : MSComm1(*form_).PortOpen();
    };
    ASSERT_TRUE(first_open());
    UseBackEnd(!direct_first, "7");
    MessageBoxCatcher catcher;
    StartCapturingSaid();
    Click("Command1");
    const std::string said = TakeCapturedSaid();
    ASSERT_EQ(catcher.count(), 1);
    EXPECT_EQ(catcher.last().informative,
              "COM7 è già aperta in questa finestra con l'altro modo di lettura.\n"
              "Premi Stop prima di cambiare modo di lettura (Ocx Alt.).");
    EXPECT_NE(said.find("gpsclock: cannot open COM7 (link " +
                        (dir_.path() / "config/GPS/ports/COM7").string() + " -> " +
                        pty.SlavePath() + "): held by this window's other back end"),
              std::string::npos)
        << said;
    EXPECT_EQ(Caption(), "&Stop");
    EXPECT_TRUE(first_open());
    EXPECT_FALSE(direct_first ? MSComm1(*form_).PortOpen() : DirectLink(*form_).ApiConnected());
    // Stop, as the box says, and the other back end opens.
    UseBackEnd(direct_first, "7");
    Click("Command1");
    ASSERT_FALSE(first_open());
    UseBackEnd(!direct_first, "7");
    Click("Command1");
    EXPECT_EQ(Caption(), "&Stop");
    EXPECT_TRUE(direct_first ? MSComm1(*form_).PortOpen() : DirectLink(*form_).ApiConnected());
    Click("Command1");
    EXPECT_EQ(catcher.count(), 1);
  }
}

TEST_F(ConnectTest, EnterPressesCommand1UnlessAnotherButtonHasTheFocus) {
  TestPty pty(7);
  UseBackEnd(true, "7");
  QSignalSpy command1(Control<QPushButton>("Command1"), &QPushButton::clicked);
  QSignalSpy command2(Control<QPushButton>("Command2"), &QPushButton::clicked);
  auto* port_box = Control<QLineEdit>("txtComPort");
  port_box->setFocus();
  QTest::keyClick(port_box, Qt::Key_Return);
  EXPECT_EQ(command1.count(), 1);
  EXPECT_EQ(Caption(), "&Stop");
  QTest::keyClick(Control<QCheckBox>("OraLegale"), Qt::Key_Enter);
  EXPECT_EQ(command1.count(), 2);
  EXPECT_EQ(Caption(), "&Connetti");

  auto* command2_button = Control<QPushButton>("Command2");
  command2_button->setFocus();
  QTest::keyClick(command2_button, Qt::Key_Return);
  EXPECT_EQ(command1.count(), 2);
  EXPECT_EQ(command2.count(), 1);
  // Escape closes nothing: the window is no dialog.
  QTest::keyClick(port_box, Qt::Key_Escape);
  EXPECT_TRUE(form_->isVisible());
}

TEST_F(ConnectTest, UnloadClosesBothBackEnds) {
  TestPty direct_pty(7);
  TestPty control_pty(8);
  UseBackEnd(true, "7");
  Click("Command1");
  UseBackEnd(false, "8");
  Click("Command1");
  ASSERT_TRUE(DirectLink(*form_).ApiConnected());
  ASSERT_TRUE(MSComm1(*form_).PortOpen());
  EXPECT_TRUE(form_->close());
  EXPECT_FALSE(DirectLink(*form_).ApiConnected());
  EXPECT_FALSE(DirectLink(*form_).tmrReceive().isActive());
  EXPECT_FALSE(MSComm1(*form_).PortOpen());
  // Both ports are free again.
  Form1 second(system_, local_);
  second.findChild<QCheckBox*>("OcxAlt")->setChecked(true);
  second.findChild<QLineEdit*>("txtComPort")->setText("8");
  second.findChild<QPushButton*>("Command1")->click();
  EXPECT_TRUE(DirectLink(second).ApiConnected());
  second.close();
}

TEST_F(ConnectTest, UnloadWithNothingOpen) {
  EXPECT_TRUE(form_->close());
  EXPECT_FALSE(form_->isVisible());
}

// What arrives on either back end goes through the receive cycle into the window.
TEST_F(ConnectTest, BothBackEndsFeedTheCycle) {
  const std::string rmc =
      Sentence("$GPRMC,090000,A,4507.407,N,00911.700,E,012.5,271.3,211226,002.4,E");
  TestPty pty(7);
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "serial control");
    UseBackEnd(direct, "7");
    Click("Command1");
    Control<QLineEdit>("txtUT")->clear();
    pty.Send(rmc);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Text("txtUT") == "09:00:00"; }, 30000));
    Click("Command1");
  }
}

// Mend: a fix is timed from the start of the burst that carries it, never back-dated by what
// came after it in the same read (at TSpeed, which a fast link outruns): with the burst
// starting at the RMC, both back ends show the PC right. The fix names 09:00:00 UTC, 10:00:00
// here; the line is watched quiet for a second before each burst.
TEST_F(ConnectTest, BothBackEndsTimeTheFixFromItsBurstsStart) {
  const std::string after = std::string(94, 'x') + "\r\n";  // 96 bytes: 100 ms on the line
  TestPty pty(7);
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "serial control");
    // A second of its own for each back end (a repeated time is measured once); the PC
    // clock moves a second on before each burst, and stays a second ahead.
    const std::string second = direct ? "00" : "01";
    const std::string rmc =
        Sentence("$GPRMC,0900" + second + ",A,4507.407,N,00911.700,E,012.5,271.3,211226,002.4,E");
    UseBackEnd(direct, "7");
    Click("Command1");
    local_.Advance(1);
    Control<QLineEdit>("txtUT")->clear();
    pty.Send(rmc + after);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Text("txtUT") == QString::fromStdString("09:00:" + second); }, 30000));
    EXPECT_EQ(Text("LDIF"), "1000");
    Click("Command1");
  }
}

}  // namespace
}  // namespace gpsclock::testing
