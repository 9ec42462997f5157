// The settings table against the window: every key once, every control it names is one of
// the window's, and the keys that belong to a feature are never written by Load or by any
// control.
#include "settings/settings_table.h"

#include <set>
#include <string>

#include "window_harness.h"

namespace gpsclock::testing {
namespace {

using SettingsTableTest = WindowTest;

TEST_F(SettingsTableTest, EachKeyOnceAndEachControlOneOfTheWindows) {
  Form1& form = MakeForm();
  std::set<std::string_view> keys;
  for (const Setting* setting : kSettings) {
    SCOPED_TRACE(std::string(setting->key));
    EXPECT_TRUE(keys.insert(setting->key).second) << "twice in the table";
    EXPECT_EQ(FindSetting(setting->key), setting);
    if (setting->writer == SettingWriter::kItsControl) {
      ASSERT_FALSE(setting->control.empty()) << "written by its control, but it has none";
      EXPECT_EQ(SettingOfControl(setting->control), setting);
    }
    if (setting->control.empty()) continue;
    const QString name =
        QString::fromUtf8(setting->control.data(), static_cast<qsizetype>(setting->control.size()));
    QWidget* control = form.findChild<QWidget*>(name);
    ASSERT_NE(control, nullptr) << "the window has no control of that name";
    EXPECT_TRUE(qobject_cast<QCheckBox*>(control) != nullptr ||
                qobject_cast<QLineEdit*>(control) != nullptr);
    if (setting->writer == SettingWriter::kItsFeature) {
      EXPECT_EQ(SettingOfControl(setting->control), nullptr) << "its control writes it";
    }
  }
  EXPECT_EQ(SettingOfControl("CVisualizza"), nullptr);
  EXPECT_EQ(SettingOfControl(""), nullptr);
}

// The controls changed every way a user can: the store then holds each control's key, and
// the feature keys keep what they held, or stay absent.
TEST_F(SettingsTableTest, FeatureKeysAreWrittenByNeitherLoadNorAControl) {
  for (const bool stored_before : {false, true}) {
    SCOPED_TRACE(stored_before ? "stored before the start" : "absent");
    ScopedTempDir config;
    config.UseAsConfigHome();
    const std::pair<const char*, const char*> features[] = {{"RitardoMs", "412"},
                                                            {"RitardoFonte", "impostato"},
                                                            {"TSpeed", "4800"},
                                                            {"ChronySock", "/run/chrony.x.sock"}};
    if (stored_before) {
      for (const auto& [key, value] : features) Store(key, value);
    }
    MakeForm().show();
    for (const char* box : {"CAggiorna", "OraLegale", "OcxAlt"}) {
      Click(box);
      Click(box);
    }
    Control("txtComPort")->setText("7");
    Control("TPrecisione")->setText("250");
    Control("TSpeed")->setText("19200");

    for (const Setting* setting : kSettings) {
      const QString key = SettingsStore::KeyText(*setting);
      SCOPED_TRACE(key.toStdString());
      if (setting->writer == SettingWriter::kItsControl) {
        EXPECT_NE(Stored(key), "<absent>");
      }
    }
    for (const auto& [key, value] : features) {
      SCOPED_TRACE(key);
      EXPECT_EQ(Stored(key), stored_before ? QString(value) : QString("<absent>"));
    }
    form_->close();
    form_.reset();
  }
}

}  // namespace
}  // namespace gpsclock::testing
