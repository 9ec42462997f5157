#include "app/stored_choices.h"

#include <QString>
#include <string_view>

#include "clock/delay_learner.h"
#include "settings/settings_store.h"
#include "settings/settings_table.h"

namespace gpsclock {
namespace {

QString SourceText(DelaySource source) {
  const std::string_view text = DelaySourceText(source);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The reason as the file system tells it, after what was not saved.
Status NotStored(const Status& written) {
  if (written) return written;
  return Error{written.error().code,
               "the receiver delay could not be saved: " + written.error().message};
}

}  // namespace

Status StoreReceiverDelay(const ReceiverDelayChoice& choice) {
  SettingsStore store;
  if (!choice.learn) {
    if (Status written = store.Write(kReceiverDelaySetting, QString::number(choice.ms)); !written) {
      return NotStored(written);
    }
  }
  return NotStored(
      store.Write(kReceiverDelaySourceSetting,
                  SourceText(choice.learn ? DelaySource::kMeasured : DelaySource::kSet)));
}

}  // namespace gpsclock
