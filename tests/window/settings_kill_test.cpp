// The settings store against a writer killed at any moment: the file always parses and
// holds values the writer wrote, a lock file the writer left behind never stalls the next
// write, and a folder that cannot be written fails each write at once. The writers are
// forked children; this process makes no application object, so they start clean.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "child_form.h"
#include "clock/fake_clock.h"
#include "settings/settings_store.h"
#include "support/test_env.h"
#include "window/form1.h"

namespace gpsclock::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longer than any write on a busy machine, far shorter than Qt's 30 s wait on a stale lock.
constexpr auto kFirstWriteDeadline = std::chrono::seconds(5);
constexpr int kKills = 200;

const std::array<QString, 4> kKeys = {"TPrecisione", "CAggiorna", "OraLegale", "OcxAlt"};
// Tolerance texts as a user might leave them, with every character the INI form must escape.
const std::array<QString, 12> kTolerances = {"100",         "2",       "25",      "250",
                                             "12.5",        "a b",     "1,5",     "\"quoted\"",
                                             "x=y; #z [s]", "città €", " lead\\", "@String(7)"};

// The n-th write of the writers' endless sequence: the four keys in turn, as the window
// writes them.
struct Write {
  QString key;
  QString value;
};
Write NthWrite(long n) {
  const long round = n / 4;
  const QString& key = kKeys[n % 4];
  if (n % 4 == 0) return {key, kTolerances[round % kTolerances.size()]};
  return {key, (round + n % 4) % 2 ? "1" : "0"};
}

QString LockPath() { return SettingsStore::FilePath() + ".lock"; }

void MakeEmptyLock() {
  const int fd = ::open(QFile::encodeName(LockPath()).constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
}

// What a writer child reported: one byte per write that returned, 'W' written or 'F' failed.
struct Report {
  long written = 0;
  long failed = 0;
};

// A child that writes NthWrite(first), NthWrite(first + 1) ... until it is killed.
pid_t StartWriter(long first, int report_fd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  SettingsStore store;
  for (long n = first;; ++n) {
    const Write w = NthWrite(n);
    const char done = store.Write(w.key, w.value) ? 'W' : 'F';
    if (::write(report_fd, &done, 1) != 1) ::_exit(2);
  }
}

// A quoted INI value: escapes skipped, the closing quote last.
bool ClosedQuote(const QByteArray& value) {
  for (qsizetype i = 1; i < value.size(); ++i) {
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      return i == value.size() - 1;
    }
  }
  return false;
}

// Well-formed as Qt's INI form: "[GPS]" first, then "key=value" lines for known keys, each
// once, quoted values closed, the last line ended. The empty file that Qt makes before its
// first write is well-formed too.
::testing::AssertionResult WellFormedIni(const std::filesystem::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.exists()) return ::testing::AssertionSuccess();
  if (!in.open(QIODevice::ReadOnly)) return ::testing::AssertionFailure() << "unreadable";
  const QByteArray text = in.readAll();
  if (text.isEmpty()) return ::testing::AssertionSuccess();
  if (!text.endsWith('\n')) return ::testing::AssertionFailure() << "torn:\n" << text.data();
  QList<QByteArray> lines = text.split('\n');
  lines.removeLast();
  if (lines.value(0) != "[GPS]")
    return ::testing::AssertionFailure() << "no group:\n" << text.data();
  std::map<QByteArray, int> seen;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype eq = line.indexOf('=');
    const QByteArray key = line.left(eq);
    const QByteArray value = line.mid(eq + 1);
    const bool known = eq > 0 && std::count(kKeys.begin(), kKeys.end(), QString(key)) == 1;
    const bool closed = !value.startsWith('"') || ClosedQuote(value);
    if (!known || !closed || ++seen[key] > 1) {
      return ::testing::AssertionFailure() << "bad line " << i << ": " << line.data() << "\n"
                                           << text.data();
    }
  }
  return ::testing::AssertionSuccess();
}

// Each key's stored text as a fresh reader sees it; nullopt for an absent key. The reader
// is a child of its own: Qt keeps one in-memory copy of a settings file per process and
// trusts it while the file's size and time look unchanged, and ext4's time has a grain of a
// few milliseconds, so a copy kept here (and inherited by the next writer at fork) could miss
// a write of the same length made within that grain.
using Stored = std::map<QString, std::optional<QString>>;
Stored ReadStore() {
  int fds[2];
  Stored stored;
  for (const QString& key : kKeys) stored[key] = std::nullopt;
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return stored;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    QSettings file(SettingsStore::FilePath(), QSettings::IniFormat);
    file.setFallbacksEnabled(false);
    QByteArray out;
    out.append(file.status() == QSettings::NoError ? 'o' : 'e');
    for (const QString& key : kKeys) {
      const QVariant v = file.value(QString(kSettingsGroup) + "/" + key);
      if (!v.isValid()) {
        out.append('-');
        continue;
      }
      const QByteArray text = v.toString().toUtf8();
      out.append(v.typeId() == QMetaType::QString ? 's' : 'x');
      out.append(QByteArray::number(text.size())).append(':').append(text);
    }
    for (qsizetype at = 0; at < out.size();) {
      const ssize_t n = ::write(fds[1], out.constData() + at, static_cast<size_t>(out.size() - at));
      if (n <= 0) ::_exit(1);
      at += n;
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  QByteArray in;
  char buf[4096];
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) in.append(buf, got);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader child failed";
  EXPECT_TRUE(in.startsWith('o')) << "QSettings status not NoError";
  qsizetype at = 1;
  for (const QString& key : kKeys) {
    if (at >= in.size()) break;
    const char kind = in[at++];
    if (kind == '-') continue;
    EXPECT_EQ(kind, 's') << key.toStdString() << " is not stored as a string";
    const qsizetype colon = in.indexOf(':', at);
    const qsizetype size = in.mid(at, colon - at).toLongLong();
    stored[key] = QString::fromUtf8(in.mid(colon + 1, size));
    at = colon + 1 + size;
  }
  return stored;
}

std::string Show(const std::optional<QString>& v) {
  return v ? "'" + v->toStdString() + "'" : std::string("<absent>");
}

class SettingsKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.UseAsConfigHome();
    folder_ = dir_.path() / "config" / "GPS";
    std::filesystem::create_directories(folder_);
  }
  ScopedTempDir dir_;
  std::filesystem::path folder_;
};

// Every text goes through the store and a fresh reader gives it back exactly.
TEST_F(SettingsKillTest, TextsReadBackExactly) {
  SettingsStore store;
  for (const QString& text : kTolerances) {
    SCOPED_TRACE(text.toStdString());
    ASSERT_TRUE(store.Write("TPrecisione", text));
    EXPECT_EQ(ReadStore()["TPrecisione"], std::optional<QString>(text));
    EXPECT_EQ(store.Read("TPrecisione", "<absent>"), text);
    EXPECT_TRUE(WellFormedIni(folder_ / "GPS.ini"));
  }
}

// A writer killed 200 times at random moments. In every other round the lock file is left
// empty first, as a writer killed between making it and filling it leaves it; in the others
// whatever the kill left stays. After each kill every key holds the last value the writer
// finished writing to it, or the one it was writing; a key it never reached keeps what it had.
TEST_F(SettingsKillTest, StoreSurvivesKills) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> delay_us(0, 8000);
  Stored model;
  for (const QString& key : kKeys) model[key] = std::nullopt;
  milliseconds worst_after_empty_lock{0};
  milliseconds worst_after_kill{0};
  long writes = 0;
  long first = 0;

  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool empty_lock = round % 2 == 0;
    if (empty_lock) {
      ASSERT_NO_FATAL_FAILURE(MakeEmptyLock());
    }

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const auto start = Clock::now();
    const pid_t child = StartWriter(first, fds[1]);
    ASSERT_GT(child, 0);
    ::close(fds[1]);

    // The first write must return well before Qt would give up on a stale lock.
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(milliseconds(kFirstWriteDeadline).count()));
    const auto first_write = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (ready != 1) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ::close(fds[0]);
      FAIL() << "first write still blocked after " << first_write.count() << " ms"
             << (empty_lock ? " (empty lock file)" : "");
    }
    auto& worst = empty_lock ? worst_after_empty_lock : worst_after_kill;
    worst = std::max(worst, first_write);

    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended " << status;

    Report report;
    char buf[4096];
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;) {
      report.written += std::count(buf, buf + got, 'W');
      report.failed += std::count(buf, buf + got, 'F');
    }
    ::close(fds[0]);
    ASSERT_EQ(report.failed, 0) << "a write failed";
    ASSERT_GE(report.written, 1);

    // Allowed now: for each key, its last finished write in this round (or, if none, what it
    // held before), and the write cut short by the kill.
    std::map<QString, std::vector<std::optional<QString>>> allowed;
    for (const QString& key : kKeys) allowed[key] = {model[key]};
    for (long n = first; n < first + report.written; ++n) {
      const Write w = NthWrite(n);
      allowed[w.key] = {w.value};
    }
    const Write cut = NthWrite(first + report.written);
    allowed[cut.key].push_back(cut.value);

    ASSERT_TRUE(WellFormedIni(folder_ / "GPS.ini"));
    const Stored now = ReadStore();
    for (const QString& key : kKeys) {
      const auto& ok = allowed[key];
      EXPECT_NE(std::find(ok.begin(), ok.end(), now.at(key)), ok.end())
          << key.toStdString() << " holds " << Show(now.at(key)) << ", expected "
          << Show(ok.front()) << " or " << Show(ok.back());
    }
    if (HasFailure()) return;
    model = now;
    writes += report.written;
    first += report.written + 1;
  }
  // After the first round every key has been written at least once.
  for (const QString& key : kKeys) EXPECT_TRUE(model[key].has_value()) << key.toStdString();
  std::printf(
      "%d kills survived, %ld writes finished; worst first write %lld ms after an "
      "empty lock file, %lld ms after a kill\n",
      kKills, writes, static_cast<long long>(worst_after_empty_lock.count()),
      static_cast<long long>(worst_after_kill.count()));
}

// Root may write anywhere; a child without CAP_DAC_OVERRIDE may not write into a read-only
// folder. The stored values still load, each write fails at once (also when a killed
// writer's empty lock file is there and cannot be removed), and the window falls back to
// "100" without freezing.
bool DropDacOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (auto& d : data) {
    d.effective &= ~(1u << CAP_DAC_OVERRIDE);
    d.permitted &= ~(1u << CAP_DAC_OVERRIDE);
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs in the child: everything it saw, one "name=value" line each.
std::string ReadOnlyFolderChild() {
  if (!DropDacOverride()) return "dropped=0\n";
  std::string out = "dropped=1\n";
  SettingsStore store;
  out += "read=" + store.Read("TPrecisione", "<absent>").toStdString() + "\n";
  const auto start = Clock::now();
  const bool written = store.Write("OcxAlt", "1").ok();
  out += "write=" + std::to_string(written) + "\n";
  out += "write_ms=" +
         std::to_string(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count()) +
         "\n";

  return WithChildForm([&](Form1& form) {
    auto* box = form.findChild<QLineEdit*>("TPrecisione");
    out += "loaded=" + box->text().toStdString() + "\n";
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, "300");
    out += "text=" + box->text().toStdString() + "\n";
    out += "tolerance=" + std::to_string(form.ToleranceMs()) + "\n";
    return out;
  });
}

TEST_F(SettingsKillTest, ReadOnlyFolderFailsEachWriteAtOnce) {
  for (const bool empty_lock : {false, true}) {
    SCOPED_TRACE(empty_lock ? "with an empty lock file" : "no lock file");
    SettingsStore store;
    ASSERT_TRUE(store.Write("TPrecisione", "250"));
    const auto file_before = std::filesystem::last_write_time(folder_ / "GPS.ini");
    if (empty_lock) {
      ASSERT_NO_FATAL_FAILURE(MakeEmptyLock());
    }
    std::filesystem::permissions(folder_, std::filesystem::perms(0555));

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const std::string out = ReadOnlyFolderChild();
      const bool sent = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
      ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // A child that froze on the lock gives itself away here.
    pollfd pfd{fds[0], POLLIN, 0};
    while (::poll(&pfd, 1, 30000) == 1) {
      const ssize_t got = ::read(fds[0], buf, sizeof buf);
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));

    std::map<std::string, std::string> seen;
    for (size_t at = 0, eol; (eol = out.find('\n', at)) != std::string::npos; at = eol + 1) {
      const std::string line = out.substr(at, eol - at);
      seen[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    ASSERT_FALSE(out.empty()) << "the child reported nothing within 30 s: frozen on the lock?";
    ASSERT_EQ(seen["dropped"], "1") << out;
    EXPECT_EQ(seen["read"], "250");
    EXPECT_EQ(seen["write"], "0");
    ASSERT_FALSE(seen["write_ms"].empty()) << out;
    EXPECT_LT(std::stol(seen["write_ms"]), 5000);
    // The load's write-back of "250" failed, which is no usable tolerance.
    EXPECT_EQ(seen["loaded"], "100");
    EXPECT_EQ(seen["text"], "100");
    EXPECT_EQ(seen["tolerance"], "100");
    EXPECT_EQ(std::filesystem::last_write_time(folder_ / "GPS.ini"), file_before);
    EXPECT_EQ(ReadStore()["TPrecisione"], std::optional<QString>("250"));
    std::filesystem::remove(LockPath().toStdString());
  }
}

}  // namespace
}  // namespace gpsclock::testing
