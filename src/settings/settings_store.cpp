#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/config_dir.h"
#include "common/file_kind.h"
#include "common/say.h"

namespace gpsclock {
namespace {

// Absent or a regular file. A FIFO would block the window's thread in the first open of it
// until some other process opened its other end; a device or a socket is no store either.
// `follow`: a symbolic link counts as what it names (a user may link GPS.ini elsewhere);
// Qt makes the lock file itself, always as a plain file.
Status CheckIsFileOrAbsent(const QString& path, bool follow) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  // What cannot be looked at (absent, a folder on the way that is none or may not be
  // entered) cannot be opened either: Qt's own open then fails at once, as before.
  if ((follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) {
    return Status::Ok();
  }
  if (S_ISREG(st.st_mode)) return Status::Ok();
  return Error::Of(Errc::kNotAFile, name.toStdString() + " is " + FileKindOf(st.st_mode) +
                                        ", not a regular file: the settings are not used");
}

// Qt's writer makes "<file>.lock" with O_EXCL and holds it under flock until it removes it.
// A writer killed between making the file and writing its process id into it leaves it empty,
// and Qt then waits 30 s before it calls the lock stale, with the window frozen. A lock file
// that no process holds under flock was left by a writer that died, so it goes at once. false
// when such a lock is there and cannot be removed (Qt would wait on it for ever), or when the
// lock's place cannot be looked at.
bool ClearAbandonedLock(const QString& store_path) {
  const QByteArray lock = QFile::encodeName(store_path + ".lock");
  // O_NONBLOCK: never wait in open() on a FIFO made there since the check.
  const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return false;
  }
  bool cleared = true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Held by us now; remove it only if the name still points at the file we locked.
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) == 0 && ::lstat(lock.constData(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      cleared = ::unlink(lock.constData()) == 0 || errno == ENOENT;
    }
  }
  ::close(fd);
  return cleared;
}

// Qt syncs the new file's data before it renames it over the old one; the rename itself lasts
// only once the folder is synced too.
Status SyncFolder(const QString& store_path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(store_path).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "cannot open the folder " + folder.toStdString());
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return Error::FromErrno(err, "cannot sync the folder " + folder.toStdString());
  return Status::Ok();
}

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

QString SettingsStore::FilePath() { return QString::fromStdString(ConfigDir()) + "/GPS.ini"; }

Status SettingsStore::CheckFiles() const {
  const QString path = FilePath();
  Status status = CheckIsFileOrAbsent(path, /*follow=*/true);
  if (status) status = CheckIsFileOrAbsent(path + ".lock", /*follow=*/false);
  // One line per problem, not one per access: the window reads five keys at start.
  if (!status && status.error().message != reported_) {
    reported_ = status.error().message;
    Say(reported_);
  } else if (status) {
    reported_.clear();
  }
  return status;
}

QString SettingsStore::Read(const QString& key, const QString& fallback) const {
  if (!CheckFiles()) return fallback;
  QSettings settings(FilePath(), QSettings::IniFormat);
  settings.setFallbacksEnabled(false);
  settings.beginGroup(kSettingsGroup);
  const QVariant value = settings.value(key);
  if (!value.isValid()) return fallback;
  // An unquoted comma in a hand-edited file makes the INI reader split the text into a list.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(",");
  return value.toString();
}

Status SettingsStore::Write(const QString& key, const QString& value) {
  if (Status files = CheckFiles(); !files) return files;
  const QString path = FilePath();
  if (!ClearAbandonedLock(path)) {
    const Error why = WhyNotWritten(path);
    if (!why.IsErrno(EIO)) return why;
    return Error::FromErrno(EBUSY, "cannot write " + QFile::encodeName(path).toStdString() +
                                       ": its lock file, left by a writer that died, cannot be "
                                       "removed");
  }
  bool written = false;
  {
    // A fresh object each time: status() keeps its first error for the object's life, so
    // only a fresh one tells whether this write reached the disk. (Qt shares one in-memory
    // copy of the file per path, so a failed value may still go out with a later write; the
    // window only ever writes its controls' latest state, so the store then catches up.)
    QSettings settings(path, QSettings::IniFormat);
    settings.setFallbacksEnabled(false);
    settings.beginGroup(kSettingsGroup);
    settings.setValue(key, value);
    settings.endGroup();
    settings.sync();
    written = settings.status() == QSettings::NoError;
  }
  if (!written) return WhyNotWritten(path);
  return SyncFolder(path);
}

}  // namespace gpsclock
