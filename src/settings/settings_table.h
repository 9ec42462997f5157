// The tool's settings in one table: each key of group "GPS", the text it reads as when the
// store lacks it, the control it belongs to and who writes it. The window's Load, its change
// handlers and `gpsclock --print-setting` all read it, so a key or a default lives only here.
#pragma once

#include <array>
#include <string_view>

namespace gpsclock {

enum class SettingWriter {
  kItsControl,  // Load sets the control from the store; the control's change handler writes it
  kItsFeature,  // read at start and written only by the feature it belongs to, never by Load
};

struct Setting {
  std::string_view key;
  std::string_view default_text;  // what a missing key reads as
  std::string_view control;       // the object name of its control; empty when it has none
  SettingWriter writer = SettingWriter::kItsControl;
};

// How a check box is stored: "0" and "1", never Qt's own Qt::Checked (2).
inline constexpr const char* kUntickedText = "0";
inline constexpr const char* kTickedText = "1";

inline constexpr Setting kComPortSetting{
    .key = "txtComPort", .default_text = "1", .control = "txtComPort"};
inline constexpr Setting kToleranceSetting{
    .key = "TPrecisione", .default_text = "100", .control = "TPrecisione"};
inline constexpr Setting kAutoUpdateSetting{
    .key = "CAggiorna", .default_text = kUntickedText, .control = "CAggiorna"};
inline constexpr Setting kSummerTimeSetting{
    .key = "OraLegale", .default_text = kUntickedText, .control = "OraLegale"};
inline constexpr Setting kDirectPortSetting{
    .key = "OcxAlt", .default_text = kUntickedText, .control = "OcxAlt"};
// The receiver's delay in whole milliseconds, where it came from ("misurato", "impostato" or
// "da misurare": not yet learnt) and what it counts to: "inizio raffica", the first byte of
// the burst; a RitardoMs without it is of the old meaning (the RMC's end).
inline constexpr Setting kReceiverDelaySetting{
    .key = "RitardoMs", .default_text = "0", .control = "", .writer = SettingWriter::kItsFeature};
inline constexpr Setting kReceiverDelaySourceSetting{
    .key = "RitardoFonte", .default_text = "", .control = "", .writer = SettingWriter::kItsFeature};
// The line's speed in baud, shown in the hidden TSpeed box.
inline constexpr Setting kReceiverDelayReferenceSetting{.key = "RitardoRiferimento",
                                                        .default_text = "",
                                                        .control = "",
                                                        .writer = SettingWriter::kItsFeature};
inline constexpr Setting kLineSpeedSetting{.key = "TSpeed",
                                           .default_text = "9600",
                                           .control = "TSpeed",
                                           .writer = SettingWriter::kItsFeature};
// chronyd's SOCK reference clock, the other way to steer the clock; empty for none.
inline constexpr Setting kChronySocketSetting{
    .key = "ChronySock", .default_text = "", .control = "", .writer = SettingWriter::kItsFeature};

// Every setting, in the order Load reads them: each control set at load runs its handler at
// once, so this is also the order of the write-backs.
inline constexpr std::array<const Setting*, 10> kSettings{&kComPortSetting,
                                                          &kToleranceSetting,
                                                          &kAutoUpdateSetting,
                                                          &kSummerTimeSetting,
                                                          &kDirectPortSetting,
                                                          &kReceiverDelaySetting,
                                                          &kReceiverDelaySourceSetting,
                                                          &kReceiverDelayReferenceSetting,
                                                          &kLineSpeedSetting,
                                                          &kChronySocketSetting};

// The setting stored under `key` (exactly as written), or nullptr when the table has none.
constexpr const Setting* FindSetting(std::string_view key) {
  for (const Setting* setting : kSettings) {
    if (setting->key == key) return setting;
  }
  return nullptr;
}

// The setting that the control named `control` writes, or nullptr when it writes none.
constexpr const Setting* SettingOfControl(std::string_view control) {
  for (const Setting* setting : kSettings) {
    if (!control.empty() && setting->control == control &&
        setting->writer == SettingWriter::kItsControl) {
      return setting;
    }
  }
  return nullptr;
}

}  // namespace gpsclock
