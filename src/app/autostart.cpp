#include "app/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/config_dir.h"

namespace gpsclock {
namespace {

// Characters that need no quoting in a desktop entry's Exec line.
bool PlainInExec(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '=' ||
         c == '@';
}

// `program` as one argument of an Exec line: quoted when it holds a reserved character, and
// "%" doubled so that no field code is read into it.
Result<std::string> ExecArgument(std::string_view program) {
  bool plain = true;
  for (const char c : program) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error::Of(Errc::kBadValue,
                       "a desktop entry cannot start a program whose path "
                       "holds a control character");
    }
    plain = plain && PlainInExec(c);
  }
  std::string quoted;
  if (!plain) quoted += '"';
  // Inside the quotes a double quote, backquote, dollar or backslash takes a backslash, and
  // every backslash is then doubled, as in any value of the file.
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  if (!plain) quoted += '"';
  return quoted;
}

Status WriteAll(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno, "cannot write " + path);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Makes `dir` and each folder missing on the way to it.
Status MakeFolders(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error::FromErrno(errno, "cannot make " + part);
    }
    if (slash == std::string::npos) break;
  }
  return {};
}

// A temporary file beside `path`, synced, then renamed over it: a session reading the folder
// sees the old entry or the new one, never half of one.
Status WriteAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::FromErrno(errno, "cannot write " + temporary);
  Status status = WriteAll(fd, text, temporary);
  if (status && ::fsync(fd) != 0) status = Error::FromErrno(errno, "cannot sync " + temporary);
  if (::close(fd) != 0 && status) status = Error::FromErrno(errno, "cannot write " + temporary);
  if (status && ::rename(temporary.c_str(), path.c_str()) != 0) {
    status = Error::FromErrno(errno, "cannot write " + path);
  }
  if (!status) ::unlink(temporary.c_str());
  return status;
}

}  // namespace

std::optional<AutostartChoice> ReadAutostartChoice(std::string_view text) {
  if (text == "on") return AutostartChoice::kOn;
  if (text == "off") return AutostartChoice::kOff;
  return std::nullopt;
}

std::string AutostartEntryPath() { return AutostartDir() + "/gpsclock.desktop"; }

Result<std::string> AutostartEntry(std::string_view program) {
  const Result<std::string> exec = ExecArgument(program);
  if (!exec) return exec.error();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=GPS Clock\n"
         "Comment=Keep the system clock in step with a GPS receiver on a serial port\n"
         "Exec=" +
         *exec +
         " --state-dir\n"
         "Icon=gpsclock\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<std::string> ApplyAutostart(AutostartChoice choice, std::string_view program) {
  const std::string path = AutostartEntryPath();
  if (choice == AutostartChoice::kOff) {
    if (::unlink(path.c_str()) == 0) return "gpsclock: removed " + path;
    if (errno == ENOENT) return "gpsclock: no autostart entry at " + path + ", nothing to remove";
    return Error::FromErrno(errno, "cannot remove " + path);
  }
  const Result<std::string> entry = AutostartEntry(program);
  if (!entry) return entry.error();
  if (const Status made = MakeFolders(AutostartDir()); !made) return made.error();
  if (const Status written = WriteAtomically(path, *entry); !written) return written.error();
  return "gpsclock: wrote " + path + ": the window starts at your next login";
}

}  // namespace gpsclock
