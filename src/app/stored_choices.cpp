#include "app/stored_choices.h"

#include <QString>
#include <string_view>

#include "clock/delay_learner.h"
#include "clock/receiver_delay.h"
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

// A value set by hand has the present meaning. "auto" keeps whatever value is stored, and
// what it counts to, as the starting point: it is only marked as not yet learnt.
Status StoreReceiverDelay(const ReceiverDelayChoice& choice) {
  SettingsStore store;
  if (!choice.learn) {
    if (Status written = store.Write(kReceiverDelaySetting, QString::number(choice.ms)); !written) {
      return NotStored(written);
    }
    if (Status written = store.Write(kReceiverDelayReferenceSetting,
                                     QString::fromLatin1(kReceiverDelayReferenceText));
        !written) {
      return NotStored(written);
    }
  }
  return NotStored(
      store.Write(kReceiverDelaySourceSetting,
                  SourceText(choice.learn ? DelaySource::kUnlearnt : DelaySource::kSet)));
}

}  // namespace gpsclock
