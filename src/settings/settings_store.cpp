#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/config_dir.h"
#include "common/file_kind.h"
#include "common/say.h"
#include "settings/settings_lock.h"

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

// Qt syncs the new file's data before it renames it into place; the rename itself lasts only
// once the folder is synced too.
Status SyncFolder(const QString& file_path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(file_path).absolutePath());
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

// A stored value as text. An unquoted comma in a hand-edited file makes the INI reader split
// the text into a list.
QString TextOf(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(",");
  return value.toString();
}

// The file a write replaces: GPS.ini, or the file it links to (a user may keep it elsewhere).
QString ReplacedPath(const QString& store_path) {
  const QFileInfo info(store_path);
  if (!info.isSymLink()) return info.absoluteFilePath();
  return info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
}

// What a writer killed in the middle of a write left beside `target`. Only a holder of the
// lock writes there, so with the lock held nobody else is using them.
constexpr const char* kNewFileMark = ".new-";
void RemoveLeftovers(const QString& target) {
  const QFileInfo info(target);
  QDir folder = info.absoluteDir();
  const QStringList left =
      folder.entryList({info.fileName() + kNewFileMark + "*"},
                       QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QString& name : left) folder.remove(name);
}

// A new file beside `target` under a name of its own (Qt keeps one in-memory copy of a
// settings file per name and trusts it while the file's size and time look unchanged, so a
// reused name could bring back an older copy), holding `bytes`, with the mode of `target`
// when it is there and the one a new file gets otherwise.
std::optional<QString> NewFileBeside(const QString& target, const QByteArray& bytes) {
  struct stat old {};
  const bool replaces = ::stat(QFile::encodeName(target).constData(), &old) == 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const QString name =
        target + kNewFileMark + QString::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray encoded = QFile::encodeName(name);
    const int fd =
        ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::nullopt;
    bool ok = !replaces || ::fchmod(fd, old.st_mode & 07777) == 0;
    for (qsizetype at = 0; ok && at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.constData() + at, static_cast<size_t>(bytes.size() - at));
      ok = n > 0;
      at += n;
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) return name;
    ::unlink(encoded.constData());
    return std::nullopt;
  }
  return std::nullopt;
}

// `values` set in group "GPS" of the settings file `name` by Qt's own writer; false when it
// reports that they did not reach the disk. A fresh object: status() keeps its first error
// for the object's life.
bool SetValues(const QString& name, const std::map<QString, QString>& values,
               const std::map<QString, QString>& first = {}) {
  QSettings settings(name, QSettings::IniFormat);
  settings.setFallbacksEnabled(false);
  settings.beginGroup(kSettingsGroup);
  for (const auto& [key, value] : first) settings.setValue(key, value);
  for (const auto& [key, value] : values) settings.setValue(key, value);
  settings.endGroup();
  settings.sync();
  return settings.status() == QSettings::NoError;
}

// Under the lock: the new file is written beside the one it replaces and renamed over it, so
// a reader finds the old file or the new one, whole. Qt writes it from a copy of the old one,
// so whatever else that holds stays as it would in place; a copy Qt cannot parse gives way to
// a clean file with only the table's keys that could be read of it, and `replaced_unparsable`
// says so.
Status ReplaceFile(const QString& store_path, const std::map<QString, QString>& values,
                   bool& replaced_unparsable) {
  const QString target = ReplacedPath(store_path);
  RemoveLeftovers(target);
  QByteArray old_bytes;
  if (QFileInfo::exists(target)) {
    QFile old(target);
    if (!old.open(QIODevice::ReadOnly)) return WhyNotWritten(store_path);
    old_bytes = old.readAll();
  }
  std::optional<QString> written = NewFileBeside(target, old_bytes);
  if (!written) return WhyNotWritten(store_path);
  std::map<QString, QString> readable;
  {
    QSettings copy(*written, QSettings::IniFormat);
    copy.setFallbacksEnabled(false);
    replaced_unparsable = copy.status() == QSettings::FormatError;
    if (replaced_unparsable) {
      copy.beginGroup(kSettingsGroup);
      for (const Setting* setting : kSettings) {
        const QVariant value = copy.value(SettingsStore::KeyText(*setting));
        if (value.isValid()) readable[SettingsStore::KeyText(*setting)] = TextOf(value);
      }
    }
  }
  if (replaced_unparsable) {
    QFile::remove(*written);
    written = NewFileBeside(target, {});
    if (!written) return WhyNotWritten(store_path);
  }
  if (!SetValues(*written, values, readable)) {
    QFile::remove(*written);
    return WhyNotWritten(store_path);
  }
  if (::rename(QFile::encodeName(*written).constData(), QFile::encodeName(target).constData()) !=
      0) {
    const int err = errno;
    QFile::remove(*written);
    return Error::FromErrno(err, "cannot write " + QFile::encodeName(target).toStdString());
  }
  return SyncFolder(target);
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
  if (const auto kept = kept_.find(key); kept != kept_.end()) return kept->second;
  if (!CheckFiles()) return fallback;
  QSettings settings(FilePath(), QSettings::IniFormat);
  settings.setFallbacksEnabled(false);
  // Qt tells that a file is broken only to its first reader in a process (the later ones
  // share its in-memory copy): the load's first read.
  if (settings.status() == QSettings::FormatError && !unparsable_said_) {
    unparsable_said_ = true;
    Say(QFile::encodeName(FilePath()).toStdString() +
        " cannot be read whole as settings: what can be read of it is used, and the next "
        "change replaces it with a clean file");
  }
  settings.beginGroup(kSettingsGroup);
  const QVariant value = settings.value(key);
  if (!value.isValid()) return fallback;
  return TextOf(value);
}

SettingsStore::SettingsStore(WhenHeld when_held) : when_held_(when_held) {
  if (when_held_ != WhenHeld::kPutOff) return;
  retry_ = std::make_unique<QTimer>();
  retry_->setTimerType(Qt::PreciseTimer);
  retry_->setInterval(kRetryEvery);
  QObject::connect(retry_.get(), &QTimer::timeout, [this] { Retry(); });
}

SettingsStore::~SettingsStore() {
  if (kept_.empty()) return;
  const std::string keys = KeptKeys();
  if (const Status written = Flush(kLockWait); !written) {
    Say("settings not saved (" + keys + "): " + written.error().message);
  }
}

Status SettingsStore::Write(const QString& key, const QString& value) {
  // Values kept already mean the lock was found held: this one waits no more, the retry
  // tells when it is free.
  const bool known_held = !kept_.empty();
  kept_.insert_or_assign(key, value);
  const Status written = Flush(known_held ? std::chrono::milliseconds(0) : kLockWait);
  if (written) return written;
  const bool held = written.error().Is(Errc::kHeldByOther);
  if (held && when_held_ == WhenHeld::kPutOff) {
    if (!held_said_) {
      held_said_ = true;
      Say(written.error().message + "; the changes are kept and saved once it is free");
    }
    if (!retry_->isActive()) retry_->start();
    return Status::Ok();
  }
  // Not put off: the caller has the failure of this value; those kept before it wait on.
  if (held || when_held_ == WhenHeld::kFail) {
    kept_.clear();
  } else {
    kept_.erase(key);
  }
  return written;
}

Status SettingsStore::Flush(std::chrono::milliseconds wait) {
  if (Status files = CheckFiles(); !files) return files;
  const QString path = FilePath();
  if (!ClearAbandonedLock(path)) {
    const Error why = WhyNotWritten(path);
    if (!why.IsErrno(EIO)) return why;
    return Error::FromErrno(EBUSY, "cannot write " + QFile::encodeName(path).toStdString() +
                                       ": its lock file, left by a writer that died, cannot be "
                                       "removed");
  }
  // The lock file goes into the folder, which the first write makes.
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return WhyNotWritten(path);
  SettingsLock lock(path);
  if (const Status taken = lock.Take(wait); !taken) {
    if (!taken.error().Is(Errc::kHeldByOther)) return WhyNotWritten(path);
    return Error::Of(Errc::kHeldByOther, "cannot write " + QFile::encodeName(path).toStdString() +
                                             ": " + taken.error().message);
  }
  bool replaced_unparsable = false;
  const Status written = ReplaceFile(path, kept_, replaced_unparsable);
  lock.Release();
  if (!written) return written;
  if (replaced_unparsable) unparsable_said_ = false;
  if (held_said_) {
    held_said_ = false;
    Say(QFile::encodeName(path).toStdString() + " is free again: the kept settings are saved (" +
        KeptKeys() + ")");
  }
  kept_.clear();
  return written;
}

void SettingsStore::Retry() {
  if (kept_.empty()) {
    retry_->stop();
    return;
  }
  const std::string keys = KeptKeys();
  const Status written = Flush(std::chrono::milliseconds(0));
  if (!written && written.error().Is(Errc::kHeldByOther)) return;
  retry_->stop();
  if (!written) {
    Say("settings not saved (" + keys + "): " + written.error().message);
    kept_.clear();
    held_said_ = false;
  }
}

std::string SettingsStore::KeptKeys() const {
  std::string keys;
  for (const auto& [key, value] : kept_) {
    if (!keys.empty()) keys += ", ";
    keys += key.toStdString();
  }
  return keys;
}

}  // namespace gpsclock
