#include "app/chrony_choice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "window/settings_table.h"

namespace gpsclock {
namespace {

// Why the store at `path` could not be written, as far as the file system tells: Qt's writer
// reports only that it failed. The folder must be makeable and writable (Qt writes a
// temporary file there and renames it), the file writable when it is there.
Error WhyNotWritten(const QString& path) {
  const std::string what = "cannot write " + QFile::encodeName(path).toStdString();
  QString folder = QFileInfo(path).absolutePath();
  // The nearest folder on the way that exists: the rest would have to be made in it.
  while (!QFileInfo::exists(folder) && folder != QFileInfo(folder).absolutePath()) {
    folder = QFileInfo(folder).absolutePath();
  }
  const QByteArray name = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(name.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return Error::FromErrno(ENOTDIR, what + " (" + name.toStdString() + " is no folder)");
  }
  if (::access(name.constData(), W_OK | X_OK) != 0) {
    return Error::FromErrno(errno, what + " (folder " + name.toStdString() + ")");
  }
  const QByteArray file = QFile::encodeName(path);
  if (::access(file.constData(), F_OK) == 0 && ::access(file.constData(), W_OK) != 0) {
    return Error::FromErrno(errno, what);
  }
  return Error::FromErrno(EIO, what);
}

}  // namespace

std::unique_ptr<ChronyFeed> MakeChronyFeed(const AppOptions& options, const SettingsStore& store) {
  if (options.dry_run) return nullptr;
  const QString path = store.Read(kChronySocketSetting);
  if (path.isEmpty()) return nullptr;
  return std::make_unique<ChronyFeed>(path.toLocal8Bit().toStdString());
}

Status StoreChronySocket(const std::string& path, SettingsStore& store) {
  if (store.Write(kChronySocketSetting, QString::fromLocal8Bit(path))) return Status::Ok();
  if (Status files = store.CheckFiles(); !files) return files;
  return WhyNotWritten(SettingsStore::FilePath());
}

}  // namespace gpsclock
