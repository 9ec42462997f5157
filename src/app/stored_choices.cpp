/*
 * Saves the command line's receiver delay as two settings, the value and where it came from, and
 * turns a failed write of either into an error naming the settings file.
 */
#include "app/stored_choices.h"

#include <QString>
#include <string_view>

#include "clock/delay_learner.h"
#include "window/settings_store.h"
#include "window/settings_table.h"

namespace gpsclock {
namespace {

QString SourceText(DelaySource source) {
  const std::string_view text = DelaySourceText(source);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Error NotStored() {
  return Error::Of(Errc::kBadValue, "the receiver delay could not be saved to " +
                                        SettingsStore::FilePath().toStdString());
}

}  // namespace

Status StoreReceiverDelay(const ReceiverDelayChoice& choice) {
  SettingsStore store;
  // With learn set, ms is ignored and the stored value stays. Otherwise the value goes first: if
  // that write fails, the source is left unchanged.
  if (!choice.learn) {
    if (!store.Write(kReceiverDelaySetting, QString::number(choice.ms))) return NotStored();
  }
  if (!store.Write(kReceiverDelaySourceSetting,
                   SourceText(choice.learn ? DelaySource::kMeasured : DelaySource::kSet))) {
    return NotStored();
  }
  return Status::Ok();
}

}  // namespace gpsclock
