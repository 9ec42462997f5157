// What the window shows of the receive cycle: the fix in the data boxes, the PC time, the
// offset, boxes left alone by a rejected sentence, and updates that did not happen.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLabel>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "clock/chrony_feed.h"
#include "support/said.h"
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
  // The first sentence comes after the line was watched quiet for a second (the monotonic
  // clock alone moves on), so that its burst's start is seen and the fix is fresh.
  void Feed(const std::string& text) {
    if (!fed_) local_.SetMonotonic(AddSeconds(local_.Monotonic(), 1.0));
    fed_ = true;
    form_->Pipe().Cycle().ReceiveCycle(text);
  }
  bool fed_ = false;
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
      Measure measure;
      measure.offset = FromSeconds(row.ms / 1000.0);
      form_->Measured(measure, std::nullopt);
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
  Feed(kRmc);  // a recent fix with its own date: a forced update may use it
  system_.refuse_with = Error::FromErrno(EPERM, "EPERM");
  Click("Command2");
  ASSERT_EQ(system_.targets.size(), 1u);
  EXPECT_TRUE(Text("Text2").startsWith("1)AGG. 09:00:00 Diff ")) << Text("Text2").toStdString();
  EXPECT_TRUE(Red());
  const QString tip = Control<QLineEdit>("Text2")->toolTip();
  EXPECT_TRUE(tip.startsWith("il sistema non lascia impostare l'orologio a gpsclock-setclock"))
      << tip.toStdString();
  EXPECT_TRUE(tip.contains("sudo scripts/install.sh"));
  EXPECT_TRUE(tip.contains("gruppo gpsclock"));
  EXPECT_TRUE(tip.endsWith("(operazione non permessa (EPERM))")) << tip.toStdString();
  EXPECT_FALSE(tip.contains("setcap"));

  system_.refuse_with = Error::Of(Errc::kDryRun, "dry run");
  Click("Command2");
  EXPECT_TRUE(Red());
  EXPECT_EQ(Control<QLineEdit>("Text2")->toolTip(), "prova: orologio non modificato");

  // The next update that sets the clock clears the colour; the tool tip says what was set.
  system_.refuse_with.reset();
  Click("Command2");
  EXPECT_EQ(system_.targets.size(), 3u);
  EXPECT_TRUE(Text("Text2").startsWith("3)AGG. "));
  EXPECT_FALSE(Red());
  EXPECT_EQ(Control<QLineEdit>("Text2")->toolTip(),
            "orologio impostato alle 2026-12-21 09:00:00.000 UTC");
}

// Mend: a forced update long after the last fix (after a Stop, or a silent receiver) is
// refused and shown as such.
TEST_F(DisplayTest, AForcedUpdateWithoutARecentFixShowsItsReason) {
  Feed(kRmc);
  local_.Advance(2);
  Click("Command2");
  EXPECT_TRUE(system_.targets.empty());
  EXPECT_TRUE(Text("Text2").startsWith("1)AGG. 09:00:00 Diff ")) << Text("Text2").toStdString();
  EXPECT_TRUE(Red());
  EXPECT_EQ(Control<QLineEdit>("Text2")->toolTip(), "nessuna posizione recente");
}

TEST_F(DisplayTest, FailedUpdateShowsOnText2) {
  Feed(kRmc);
  std::filesystem::create_directory("ORARIO.txt");  // the log cannot be opened
  Click("Command2");
  EXPECT_TRUE(Red());
  EXPECT_EQ(Control<QLineEdit>("Text2")->toolTip().toStdString(),
            "ORARIO.txt non scritto: è una cartella (EISDIR)\n"
            "(orologio impostato alle 2026-12-21 09:00:00.000 UTC)");
  EXPECT_TRUE(Text("Text2").startsWith("1)AGG. 09:00:00 Diff ")) << Text("Text2").toStdString();
}

// The sentence of second `s` after 09:00:00 UTC on 21 December 2026.
std::string RmcAt(int s) {
  char body[96];
  std::snprintf(body, sizeof body,
                "$GPRMC,09%02d%02d,A,4507.407,N,00911.700,E,012.5,271.3,211226,,", s / 60, s % 60);
  return Sentence(body);
}

// Mend: a log that cannot be written no longer freezes the display: the automatic update
// fails on the log, and the boxes keep following the receiver.
TEST_F(DisplayTest, AFailedLogWriteDoesNotFreezeTheDisplay) {
  std::filesystem::create_directory("ORARIO.txt");
  Control<QCheckBox>("CAggiorna")->setChecked(true);
  local_.SetLocal(2026, 12, 21, 10, 0, 0, 500'000'000);  // 500 ms ahead
  for (int s = 0; s < 16; ++s) {
    Feed(RmcAt(s));
    local_.Advance(1);
  }
  ASSERT_EQ(system_.targets.size(), 1u);
  EXPECT_TRUE(Red());
  for (int s = 16; s < 19; ++s) {
    local_.Advance(0.25);  // now 250 ms late after the set
    Feed(RmcAt(s));
    local_.Advance(0.75);
    EXPECT_EQ(Text("txtUT"), QString::asprintf("09:00:%02d", s));
    EXPECT_EQ(Text("LDIF"), "250");
  }
}

// Mend: after the program writes Text2 or LDIF their start is in view, and LDIF's tool tip
// gives the filtered offset the decisions use.
TEST_F(DisplayTest, TheStatusLineAndTheOffsetShowTheirStart) {
  Feed(kRmc);
  Control<QLineEdit>("LDIF")->setText("long text the user typed into the box");
  Click("Command2");
  EXPECT_TRUE(Text("Text2").startsWith("1)AGG. 09:00:00 Diff long"));
  EXPECT_EQ(Control<QLineEdit>("Text2")->cursorPosition(), 0);
  // The fixes advance with the PC's steady clock, the second one 250 ms early.
  local_.Advance(1);
  Feed(RmcAt(1));
  EXPECT_EQ(Control<QLineEdit>("LDIF")->cursorPosition(), 0);
  EXPECT_EQ(Control<QLineEdit>("LDIF")->toolTip(), "Diff filtrata: 0 ms (da 1 posizione)");
  local_.Advance(0.75);
  Feed(RmcAt(2));
  EXPECT_EQ(Control<QLineEdit>("LDIF")->toolTip(),
            "Diff filtrata: -250 ms (la minima delle ultime 2 posizioni)");
}

// Mend: under a zone that is not the one OraLegale implies the clock is still kept right in
// UTC; Text2's tool tip, in the normal colour, names both offsets and the remedy, and one
// standard-error line says so.
TEST_F(DisplayTest, AZoneMismatchIsAHintOnText2AndUpdatesGoOn) {
  PinZone("UTC0");
  Control<QCheckBox>("CAggiorna")->setChecked(true);
  local_.SetLocal(2026, 12, 21, 9, 0, 3);  // 3 s ahead, in UTC
  StartCapturingSaid();
  for (int s = 0; s < 20; ++s) {
    Feed(RmcAt(s));
    local_.Advance(1);
  }
  const std::string err = TakeCapturedSaid();
  ASSERT_EQ(system_.targets.size(), 1u);
  EXPECT_EQ(SystemTimeText(ToSystemTime(system_.applied[0])), "2026-12-21 09:00:15.000 UTC");
  EXPECT_FALSE(Red());
  const QString tip = Control<QLineEdit>("Text2")->toolTip();
  EXPECT_TRUE(
      tip.endsWith("fuso del PC UTC+00:00, OraLegale indica UTC+01:00: spunta o togli "
                   "OraLegale, o imposta il fuso del PC con timedatectl set-timezone"))
      << tip.toStdString();
  EXPECT_TRUE(tip.startsWith("orologio impostato alle 2026-12-21 09:00:15.000 UTC"))
      << tip.toStdString();
  EXPECT_NE(err.find("the PC's time zone is UTC+00:00 but OraLegale implies UTC+01:00"),
            std::string::npos)
      << err;
  EXPECT_TRUE(Text("Text2").startsWith("1)AGG. 09:00:15 Diff ")) << Text("Text2").toStdString();
  EXPECT_EQ(Text("LDIF"), "0");

  // Ticking OraLegale is no remedy in UTC; the hint stays. A PC in UTC+1 ends it.
  Control<QCheckBox>("OraLegale")->setChecked(true);
  Feed(RmcAt(20));
  EXPECT_TRUE(Control<QLineEdit>("Text2")->toolTip().contains("OraLegale indica UTC+02:00"));
  PinZone("CET-1");
  Control<QCheckBox>("OraLegale")->setChecked(false);
  local_.Advance(1);
  Feed(RmcAt(21));
  EXPECT_FALSE(Control<QLineEdit>("Text2")->toolTip().contains("fuso"));
}

// Mend: a receiver whose time goes backwards turns Text2 red with the reason in Italian, and
// nothing is set; once it runs on with the PC's clock for a full filter the hint goes.
TEST_F(DisplayTest, AReceiverGoingBackwardsShowsOnText2) {
  Control<QCheckBox>("CAggiorna")->setChecked(true);
  local_.SetLocal(2026, 12, 21, 10, 1, 3);  // 3 s ahead of 09:01:00 UTC
  StartCapturingSaid();
  for (int s = 0; s < 20; ++s) {
    Feed(RmcAt(60 - s));
    local_.Advance(1);
  }
  EXPECT_TRUE(Red());
  EXPECT_EQ(Control<QLineEdit>("Text2")->toolTip(),
            "ora GPS incoerente: l'ora del ricevitore torna indietro; l'orologio non la segue");
  Click("Command2");
  EXPECT_TRUE(system_.targets.empty());
  EXPECT_TRUE(Red());
  EXPECT_TRUE(Control<QLineEdit>("Text2")->toolTip().startsWith("ora GPS incoerente"));
  // The first of them jumps from the last backward time; 16 more agree.
  for (int s = 0; s < 17; ++s) {
    Feed(RmcAt(120 + s));
    local_.Advance(1);
  }
  TakeCapturedSaid();
  EXPECT_FALSE(Control<QLineEdit>("Text2")->toolTip().contains("incoerente"));
}

// RitardoMs is read at start, as whole milliseconds within -1000..2000; a bad stored value
// reads as 0 with one standard-error line. The Diff ms caption tells the delay in use and its
// source; until a delay has been set or learnt it says that the receiver's own delay is not
// known yet, what that means and how to learn or set it. A store of the old meaning (no
// RitardoRiferimento) keeps its value, marked as not yet learnt, and uses none.
using ReceiverDelayTest = WindowTest;
TEST_F(ReceiverDelayTest, TheStoredDelayIsReadAtStart) {
  struct Row {
    const char* name;
    const char* stored;  // nullptr: no such key
    const char* source;  // RitardoFonte, nullptr: none
    bool new_meaning;    // RitardoRiferimento=inizio raffica
    int ms;              // in use
    const char* tip;     // the first line
    bool unknown;        // the tip says the delay is not known yet
    bool old_value;      // and that the stored one had the old meaning
    int stderr_lines = 0;
  };
  const Row rows[] = {
      {"a new user's store", nullptr, nullptr, false, 0, "Ritardo ricevitore: 0 ms", true, false},
      {"learnt", "412", "misurato", true, 412, "Ritardo ricevitore: 412 ms (misurato)", false,
       false},
      {"set", "-200", "impostato", true, -200, "Ritardo ricevitore: -200 ms (impostato)", false,
       false},
      {"typed into the file", "150", nullptr, true, 150, "Ritardo ricevitore: 150 ms (impostato)",
       false, false},
      {"handed back to learning", "412", "da misurare", true, 412,
       "Ritardo ricevitore: 412 ms (da misurare)", true, false},
      {"learnt, old meaning", "412", "misurato", false, 0, "Ritardo ricevitore: 0 ms (da misurare)",
       true, true},
      {"set, old meaning", "226", "impostato", false, 0, "Ritardo ricevitore: 0 ms (da misurare)",
       true, true},
      {"typed, old meaning", "150", nullptr, false, 0, "Ritardo ricevitore: 0 ms (da misurare)",
       true, true},
      {"0, old meaning: never a delay", "0", nullptr, false, 0, "Ritardo ricevitore: 0 ms", true,
       false},
      {"out of range", "2001", nullptr, true, 0, "Ritardo ricevitore: 0 ms", true, false, 1},
      // A bad value is replaced by 0, which was neither measured nor set.
      {"no number", "abc", "misurato", true, 0, "Ritardo ricevitore: 0 ms", true, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(SettingsStore::FilePath().toStdString());
    if (row.stored != nullptr) Store("RitardoMs", row.stored);
    if (row.source != nullptr) Store("RitardoFonte", row.source);
    if (row.new_meaning) Store("RitardoRiferimento", "inizio raffica");
    StartCapturingSaid();
    Form1& form = MakeForm();
    const std::string err = TakeCapturedSaid();
    EXPECT_EQ(form.Discipline().ReceiverDelayMs(), row.ms);
    const QString tip = Control<QLabel>("lblDiffMs")->toolTip();
    EXPECT_EQ(tip.section('\n', 0, 0), row.tip) << tip.toStdString();
    EXPECT_EQ(tip.contains("Il ritardo proprio del ricevitore (dall'inizio del secondo al primo "
                           "byte che invia) non \u00e8 ancora noto: l'orologio pu\u00f2 restare "
                           "indietro di altrettanto"),
              row.unknown)
        << tip.toStdString();
    EXPECT_EQ(tip.contains("gpsclock --receiver-delay-ms <ms>"), row.unknown) << tip.toStdString();
    EXPECT_EQ(tip.contains("contavano fino alla fine della frase RMC"), row.old_value)
        << tip.toStdString();
    if (row.old_value) {
      EXPECT_TRUE(tip.contains(QString("I %1 ms memorizzati").arg(row.stored)));
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), row.stderr_lines) << err;
    // Read, never written back.
    EXPECT_EQ(Stored("RitardoMs"), row.stored != nullptr ? row.stored : "<absent>");
    EXPECT_EQ(Stored("RitardoFonte"), row.source != nullptr ? row.source : "<absent>");
    form_->close();
    form_.reset();
  }
}

// Agg.Auto's tool tip tells what went to chronyd and the last error; the window counts chronyd
// as in use for 10 s after a sample it took, on the window's own clock.
TEST_F(DisplayTest, AggAutoTellsWhatWentToChronyd) {
  const std::string path = (dir_.path() / "gpsclock.sock").string();
  form_->FeedChronyd(std::make_unique<ChronyFeed>(path));
  const auto tip = [this] { return Control<QCheckBox>("CAggiorna")->toolTip().toStdString(); };
  EXPECT_EQ(tip(), "chronyd (" + path + "): 0 campioni inviati\nnessun errore");

  // No chronyd yet.
  StartCapturingSaid();
  Feed(kRmc);
  const std::string said = TakeCapturedSaid();
  EXPECT_NE(said.find("no sample reaches chronyd: ENOENT"), std::string::npos) << said;
  EXPECT_EQ(tip(), "chronyd (" + path +
                       "): 0 campioni inviati, 1 non riuscito\nultimo errore: non esiste "
                       "(ENOENT): chronyd è avviato, con una riga \"refclock SOCK\" per questo "
                       "percorso in chrony.conf?");
  EXPECT_FALSE(form_->ChronyInUse());

  // chronyd binds its socket: the next fix goes out.
  const int chronyd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(chronyd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  local_.Advance(1);
  StartCapturingSaid();
  Feed(Sentence("$GPRMC,090001,A,4507.407,N,00911.700,E,012.5,271.3,211226,002.4,E"));
  TakeCapturedSaid();
  ChronySockSample sample{};
  EXPECT_EQ(::recv(chronyd, &sample, sizeof sample, MSG_DONTWAIT),
            static_cast<ssize_t>(sizeof sample));
  EXPECT_TRUE(form_->ChronyInUse());
  EXPECT_NE(tip().find("1 campione inviato, 1 non riuscito\nultimo errore: non esiste (ENOENT)"),
            std::string::npos)
      << tip();
  EXPECT_TRUE(tip().ends_with("\nchronyd regola l'orologio: la finestra non lo aggiorna da sé"))
      << tip();

  local_.Advance(ToSeconds(ChronyFeed::kInUse));
  EXPECT_FALSE(form_->ChronyInUse());
  ::close(chronyd);
}

}  // namespace
}  // namespace gpsclock::testing
