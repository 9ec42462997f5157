#include "app/chrony_choice.h"

#include "settings/settings_table.h"

namespace gpsclock {

std::unique_ptr<ChronyFeed> MakeChronyFeed(const AppOptions& options, const SettingsStore& store) {
  if (options.dry_run) return nullptr;
  const QString path = store.Read(kChronySocketSetting);
  if (path.isEmpty()) return nullptr;
  return std::make_unique<ChronyFeed>(path.toLocal8Bit().toStdString());
}

Status StoreChronySocket(const std::string& path, SettingsStore& store) {
  return store.Write(kChronySocketSetting, QString::fromLocal8Bit(path));
}

}  // namespace gpsclock
