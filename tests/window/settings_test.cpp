// The five settings: the load with its nested write-backs, the change handlers, the
// tolerance and its fallback to 100, and a store that cannot be written.
#include <fstream>
#include <random>
#include <vector>

#include "support/child_process.h"
#include "support/said.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

using SettingsTest = WindowTest;

bool Ticked(Form1& form, const char* name) { return form.findChild<QCheckBox*>(name)->isChecked(); }

TEST_F(SettingsTest, FirstStartWithAnEmptyStore) {
  Form1& form = MakeForm();
  EXPECT_EQ(Text("txtComPort"), "1");
  EXPECT_EQ(Text("TPrecisione"), "100");
  EXPECT_EQ(form.ToleranceMs(), 100);
  EXPECT_FALSE(Ticked(form, "CAggiorna"));
  EXPECT_FALSE(Ticked(form, "OraLegale"));
  EXPECT_FALSE(Ticked(form, "OcxAlt"));
  EXPECT_TRUE(Ticked(form, "CVisualizza"));
  EXPECT_FALSE(Control<QCheckBox>("CVisualizza")->isEnabled());

  // Only the loaded values that differ from the controls' initial ones went back.
  QStringList keys = StoredKeys();
  keys.sort();
  EXPECT_EQ(keys, QStringList({"GPS/CAggiorna", "GPS/OraLegale", "GPS/txtComPort"}));
  EXPECT_EQ(Stored("txtComPort"), "1");
  EXPECT_EQ(Stored("CAggiorna"), "0");
  EXPECT_EQ(Stored("OraLegale"), "0");
}

TEST_F(SettingsTest, StoredValuesComeBack) {
  Store("txtComPort", "7");
  Store("TPrecisione", "250");
  Store("CAggiorna", "1");
  Store("OraLegale", "1");
  Store("OcxAlt", "1");
  Form1& form = MakeForm();
  EXPECT_EQ(Text("txtComPort"), "7");
  EXPECT_EQ(Text("TPrecisione"), "250");
  EXPECT_EQ(form.ToleranceMs(), 250);
  EXPECT_TRUE(Ticked(form, "CAggiorna"));
  EXPECT_TRUE(Ticked(form, "OraLegale"));
  EXPECT_TRUE(Ticked(form, "OcxAlt"));
  EXPECT_EQ(Stored("TPrecisione"), "250");
  EXPECT_EQ(Stored("OcxAlt"), "1");
}

// A stored check value is a state only when its integer reading is 0 or 1; anything else
// reads as "0", which (differing from the ticked CAggiorna) is written back.
TEST_F(SettingsTest, StoredCheckValuesThatAreNoState) {
  struct Row {
    const char* stored;
    bool ticked;
  };
  const Row rows[] = {{.stored = "x", .ticked = false},  {.stored = "2", .ticked = false},
                      {.stored = "-1", .ticked = false}, {.stored = "", .ticked = false},
                      {.stored = "1", .ticked = true},   {.stored = "0.6", .ticked = true},
                      {.stored = "0", .ticked = false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    Store("CAggiorna", row.stored);
    Form1& form = MakeForm();
    EXPECT_EQ(Ticked(form, "CAggiorna"), row.ticked);
    EXPECT_EQ(Stored("CAggiorna"), row.ticked ? QString(row.stored) : QString("0"));
    form_.reset();
  }
}

TEST_F(SettingsTest, StoredToleranceThatIsNoNumberFallsBack) {
  Store("TPrecisione", "abc");
  Form1& form = MakeForm();
  EXPECT_EQ(Text("TPrecisione"), "100");
  EXPECT_EQ(Stored("TPrecisione"), "100");
  EXPECT_EQ(form.ToleranceMs(), 100);
}

struct Step {
  QString text;    // as the change signal gave it
  QString stored;  // the store just after the window's handler ran
  int tolerance;
};

class ToleranceTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeForm().show();
    box_ = Control<QLineEdit>("TPrecisione");
    // Connected after the window's handler, so it sees what that handler left.
    QObject::connect(box_, &QLineEdit::textChanged, [this](const QString& text) {
      steps_.push_back({text, Stored("TPrecisione"), form_->ToleranceMs()});
    });
    box_->setFocus();
  }
  QLineEdit* box_ = nullptr;
  std::vector<Step> steps_;
};

TEST_F(ToleranceTest, TypingOverTheOldValueWritesEachText) {
  box_->selectAll();
  QTest::keyClicks(box_, "250");
  ASSERT_EQ(steps_.size(), 3u);
  const Step want[] = {{"2", "2", 2}, {"25", "25", 25}, {"250", "250", 250}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(steps_[i].text, want[i].text);
    EXPECT_EQ(steps_[i].stored, want[i].stored);
    EXPECT_EQ(steps_[i].tolerance, want[i].tolerance);
  }
  EXPECT_EQ(box_->text(), "250");
}

// Clearing, a lone '-', a letter or a number above 32767 snaps back to "100" at once.
TEST_F(ToleranceTest, NoUsableNumberSnapsBack) {
  struct Row {
    const char* name;
    const char* typed;  // typed over the selected "250"
  };
  for (const Row& row :
       {Row{"cleared", ""}, Row{"minus", "-"}, Row{"letter", "a"}, Row{"too big", "40000"}}) {
    SCOPED_TRACE(row.name);
    box_->setText("250");
    steps_.clear();
    box_->selectAll();
    if (*row.typed == '\0') {
      QTest::keyClick(box_, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(box_, row.typed);
    }
    EXPECT_EQ(box_->text(), "100");
    EXPECT_EQ(Stored("TPrecisione"), "100");
    EXPECT_EQ(form_->ToleranceMs(), 100);
    ASSERT_FALSE(steps_.empty());
    EXPECT_EQ(steps_.back().stored, "100");
  }
}

// The integer reading rounds halves to even with the locale's separator; box and store
// keep the text as typed.
TEST_F(ToleranceTest, DecimalTextsRoundHalvesToEven) {
  struct Row {
    const char* locale;
    const char* text;
    int tolerance;
  };
  for (const Row& row : {Row{"en_US.UTF-8", "12.5", 12}, Row{"en_US.UTF-8", "13.5", 14},
                         Row{"it_IT.UTF-8", "12,5", 12}, Row{"en_US.UTF-8", "-7.4", -7}}) {
    SCOPED_TRACE(std::string(row.locale) + " " + row.text);
    ASSERT_TRUE(PinLocale(row.locale));
    box_->setText(row.text);
    EXPECT_EQ(form_->ToleranceMs(), row.tolerance);
    EXPECT_EQ(box_->text(), row.text);
    EXPECT_EQ(Stored("TPrecisione"), row.text);
  }
}

TEST_F(SettingsTest, ChangesAreStoredAtOnce) {
  Form1& form = MakeForm();
  (void)form;
  Control<QLineEdit>("txtComPort")->setText("");
  EXPECT_EQ(Stored("txtComPort"), "");
  Control<QLineEdit>("txtComPort")->setText("COM x");
  EXPECT_EQ(Stored("txtComPort"), "COM x");
  for (const char* name : {"CAggiorna", "OraLegale", "OcxAlt"}) {
    SCOPED_TRACE(name);
    auto* box = Control<QCheckBox>(name);
    box->click();
    EXPECT_EQ(Stored(name), "1");  // never Qt::Checked's 2
    box->click();
    EXPECT_EQ(Stored(name), "0");
  }
  // OcxAlt changes nothing but its key.
  EXPECT_EQ(Stored("TPrecisione"), "<absent>");
  EXPECT_EQ(Caption(), "&Connetti ");
}

// XDG_CONFIG_HOME below a regular file: nothing can be stored (even as root).
TEST_F(SettingsTest, StoreThatCannotBeWritten) {
  const auto blocker = dir_.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  ::setenv("XDG_CONFIG_HOME", (blocker / "config").c_str(), 1);

  StartCapturingSaid();
  Form1& form = MakeForm();
  const std::string load_errors = TakeCapturedSaid();
  // The load's three write-backs fail, one line each; the controls keep what was loaded.
  EXPECT_EQ(std::count(load_errors.begin(), load_errors.end(), '\n'), 3) << load_errors;
  EXPECT_EQ(Text("txtComPort"), "1");
  EXPECT_FALSE(Ticked(form, "CAggiorna"));

  StartCapturingSaid();
  Control<QCheckBox>("OcxAlt")->click();
  const std::string click_errors = TakeCapturedSaid();
  EXPECT_TRUE(Ticked(form, "OcxAlt"));
  EXPECT_EQ(std::count(click_errors.begin(), click_errors.end(), '\n'), 1) << click_errors;

  // The tolerance falls back instead: a failed write is no usable tolerance.
  auto* box = Control<QLineEdit>("TPrecisione");
  box->selectAll();
  QTest::keyClicks(box, "250");
  EXPECT_EQ(box->text(), "100");
  EXPECT_EQ(form.ToleranceMs(), 100);
  EXPECT_FALSE(std::filesystem::exists(blocker / "config"));
}

// Five valid keys and then bytes Qt's INI reader cannot parse, as a torn copy or a stray
// write leaves them. The keys hold the controls' initial values, so the load writes nothing
// back and the first change makes the first write. The file is reported once at start; the
// first write, whichever control makes it, replaces it with a clean one and counts as done,
// so typing gives the value typed and no key is called unsaved.
TEST_F(SettingsTest, StoreThatCannotBeParsedIsReplacedAtTheFirstWrite) {
  const auto file = dir_.path() / "config" / "GPS" / "GPS.ini";
  const QString name = QString::fromStdString(file.string());
  std::filesystem::create_directories(file.parent_path());
  // Looked at from a child: Qt tells that a file is broken only to its first reader in a
  // process.
  const auto parses = [&] {
    return RunInChild([&] {
      QSettings probe(name, QSettings::IniFormat);
      return probe.status() == QSettings::NoError ? 0 : 1;
    });
  };
  for (const bool typed_first : {true, false}) {
    SCOPED_TRACE(typed_first ? "the tolerance written first" : "OcxAlt written first");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << "[GPS]\ntxtComPort=5\nTPrecisione=100\nCAggiorna=1\nOraLegale=1\nOcxAlt=0\n";
      std::mt19937 random(25);  // a seed whose bytes Qt cannot parse
      for (int i = 0; i < 3000; ++i) out.put(static_cast<char>(random() & 0xff));
    }
    ASSERT_TRUE(parses().ExitedWith(1)) << "the fixture parses, so it shows no fault";

    StartCapturingSaid();
    Form1& form = MakeForm();
    form.show();
    const std::string at_start = TakeCapturedSaid();
    EXPECT_EQ(Text("txtComPort"), "5");
    EXPECT_TRUE(Ticked(form, "CAggiorna"));
    EXPECT_EQ(std::count(at_start.begin(), at_start.end(), '\n'), 1) << at_start;
    EXPECT_NE(at_start.find(file.string()), std::string::npos) << at_start;

    StartCapturingSaid();
    auto* box = Control<QLineEdit>("TPrecisione");
    const auto type = [&] {
      box->setFocus();
      box->selectAll();
      QTest::keyClicks(box, "250");
    };
    if (typed_first) type();
    Control<QCheckBox>("OcxAlt")->click();
    if (!typed_first) type();
    Control<QLineEdit>("txtComPort")->setText("8");
    EXPECT_EQ(box->text(), "250");
    EXPECT_EQ(form.ToleranceMs(), 250);
    EXPECT_EQ(TakeCapturedSaid(), "");

    // Clean: the five keys and nothing of the bytes that followed them.
    EXPECT_TRUE(parses().ExitedWith(0));
    EXPECT_EQ(ReadFile(file),
              "[GPS]\nCAggiorna=1\nOcxAlt=1\nOraLegale=1\nTPrecisione=250\ntxtComPort=8\n");
    form_.reset();
  }
}

// Each window works out the store's place anew: two tests' folders never share a file.
TEST_F(SettingsTest, StoreFollowsTheEnvironmentOfTheMoment) {
  MakeForm();
  Control<QLineEdit>("txtComPort")->setText("3");
  ScopedTempDir other;
  other.UseAsConfigHome();
  Control<QLineEdit>("txtComPort")->setText("4");
  EXPECT_EQ(Stored("txtComPort"), "4");
  EXPECT_TRUE(std::filesystem::exists(other.path() / "config" / "GPS" / "GPS.ini"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "config" / "GPS" / "GPS.ini"));
}

}  // namespace
}  // namespace gpsclock::testing
