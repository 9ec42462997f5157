#include "app/clock_choice.h"

#include <QFile>
#include <QString>

#include "pipeline/clock_setter_process.h"

namespace gpsclock {

std::unique_ptr<SystemClock> MakeSystemClock(const AppOptions& options,
                                             const LocalClock& local_clock) {
  if (options.dry_run) return std::make_unique<DryRunSystemClock>(local_clock);
  const QString setter = options.setter ? QFile::decodeName(options.setter->c_str())
                                        : ClockSetterProcess::InstalledPath();
  return std::make_unique<ClockSetterProcess>(setter);
}

}  // namespace gpsclock
