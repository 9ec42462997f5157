#include "serial/port_finder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "serial/com_names.h"

namespace gpsclock {
namespace {

namespace fs = std::filesystem;

// Room for one group or user record; a longer one is shown by its number.
constexpr std::size_t kNameRecordBytes = 4096;

// The first COM number a suggested link uses, as the examples and the simulator do; the
// low numbers are the built-in ports' own.
constexpr int kFirstSuggestedCom = 5;

// The names Linux gives the UART types of /sys/class/tty/ttyS*/type (serial_core.h) that
// PCs carry; others are shown by number.
std::string UartName(int type) {
  switch (type) {
    case 1:
      return "8250";
    case 2:
      return "16450";
    case 3:
      return "16550";
    case 4:
      return "16550A";
    case 14:
      return "NS16550A";
    default:
      return "type " + std::to_string(type);
  }
}

// A word of the shell quoted when it needs to be.
std::string ShellWord(const std::string& word) {
  // An empty word is not plain: unquoted, it would vanish from the command. The cast is needed
  // because isalnum is undefined for a negative char.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("/_.:+,=@%-").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Far past any device or COM number; keeps the arithmetic below in range.
constexpr int kMaxNodeNumber = 100000;

// The number after `prefix` in a device name ("ttyS12" -> 12); -1 when there is none.
int NodeNumber(const std::string& name, std::string_view prefix) {
  // A bare prefix such as "ttyS" has no number and gives -1, as does any character after it that
  // is no digit.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return -1;
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    // The limit is tested before the multiplication: n is at most 100000 here, so the next value
    // is at most 1000009, well inside an int.
    if (c < '0' || c > '9' || n > kMaxNodeNumber) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Matches only the ttyACM and ttyUSB nodes; a by-id entry has an empty kind and is known by its
// target instead.
bool IsUsbSerial(const SerialDevice& device) { return device.kind == "USB"; }

// Whether this user may read and write `path` already (root may).
bool MayOpen(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

// The group that may read and write the device at `st`, worth joining: never group 0,
// whose members may read much else and which a device owned by root gets by default.
bool GroupMayOpen(const struct stat& st) {
  return st.st_gid != 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kNameRecordBytes);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::to_string(uid);
  }
  return found->pw_name;
}

std::string GroupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(kNameRecordBytes);
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return "gid " + std::to_string(gid);
  }
  return found->gr_name;
}

// "root:root 0600", as ls would show who may open the device.
std::string OwnersAndMode(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const std::string group = GroupName(st.st_gid);
  return UserName(st.st_uid) + ":" + (group.starts_with("gid ") ? group.substr(4) : group) + " " +
         mode;
}

// The group Debian gives serial ports, which a udev rule can give a device.
constexpr const char* kSerialGroup = "dialout";

// The udev rule line that gives `device` to kSerialGroup, read and write.
std::string UdevRule(const std::string& device) {
  const std::string kernel =
      device.starts_with("/dev/") ? device.substr(5) : fs::path(device).filename().string();
  return "KERNEL==\"" + kernel + "\", GROUP=\"" + kSerialGroup + "\", MODE=\"0660\"";
}

// The lowest COM number from kFirstSuggestedCom on that is not linked yet.
int SuggestedComNumber() {
  for (int n = kFirstSuggestedCom; n <= kMaxComPort; ++n) {
    std::error_code ec;
    // Looks at the link itself and not at its target, so a number whose device is unplugged still
    // counts as taken. When all are taken the first one is suggested again, and LinkCommand then
    // writes a command that replaces the link.
    if (!fs::is_symlink(*ComLinkPath(n), ec)) return n;
  }
  return kFirstSuggestedCom;
}

// The devices, one a line, the line that links one as COM<n>, and the usual blockers.
std::string DevicesAndLink(const DeviceRoots& roots, int n) {
  const std::vector<SerialDevice> devices = FindSerialDevices(roots);
  if (devices.empty()) {
    return "No serial device found. A USB receiver shows up as " + roots.dev + "/ttyACM* or " +
           roots.dev + "/ttyUSB* once plugged in (see: sudo dmesg | tail).\n";
  }
  std::string text = "Serial devices on this machine:\n";
  for (const SerialDevice& device : devices) {
    text += "  " + device.path;
    if (!device.target.empty()) text += " -> " + device.target;
    if (!device.kind.empty()) text += " (" + device.kind + ")";
    text += "\n";
  }
  text += "To use " + devices.front().path + " as COM" + std::to_string(n) + ":\n  " +
          LinkCommand(devices.front().path, n) + "\n";

  std::vector<std::string> missing_groups;
  bool usb = false;
  for (const SerialDevice& device : devices) {
    usb = usb || IsUsbSerial(device) || !device.target.empty();
    const std::string node = device.target.empty() ? device.path : device.target;
    struct stat st {};
    if (MayOpen(node) || ::stat(node.c_str(), &st) != 0) continue;
    if (!GroupMayOpen(st)) {
      text += "No group may open " + node + " (" + OwnersAndMode(st) +
              "); an administrator can give it one with a udev rule: " + UdevRule(node) + "\n";
      continue;
    }
    const std::string group = GroupName(st.st_gid);
    if (std::find(missing_groups.begin(), missing_groups.end(), group) == missing_groups.end()) {
      missing_groups.push_back(group);
    }
  }
  for (const std::string& group : missing_groups) {
    text += "Your user is not in the group " + group +
            " that owns some of them: sudo adduser \"$USER\" " + group +
            ", then log out and in again.\n";
  }
  if (usb) {
    text +=
        "A USB receiver just plugged in may be held for a few seconds by ModemManager (sudo "
        "systemctl stop ModemManager), or taken by brltty (sudo apt-get remove brltty).\n";
  }
  return text;
}

// What COMn's link is: none (COMn is /dev/ttyS<n-1>), one that leads nowhere, or one
// (or a file in its place) that leads somewhere, which no advice ever offers to replace.
enum class LinkState { kNone, kDangling, kLeads };

LinkState ComLinkState(int n) {
  const std::optional<std::string> link = ComLinkPath(n);
  struct stat st {};
  if (!link || ::lstat(link->c_str(), &st) != 0) return LinkState::kNone;
  if (!S_ISLNK(st.st_mode)) return LinkState::kLeads;
  return ::stat(link->c_str(), &st) == 0 ? LinkState::kLeads : LinkState::kDangling;
}

// The step for a COM name with no device behind it: the line that links the first serial
// device found as COMn, or where a receiver would show up when there is none.
std::string LinkAdvice(const DeviceRoots& roots, int n, bool dangling) {
  const std::vector<SerialDevice> devices = FindSerialDevices(roots);
  const std::string com = "COM" + std::to_string(n);
  if (devices.empty()) {
    return std::string(dangling ? "Ricollega il ricevitore" : "Collega il ricevitore") +
           ": uno USB compare come " + roots.dev + "/ttyACM* o " + roots.dev + "/ttyUSB*.";
  }
  std::string text = std::string(dangling ? "Ricollega il ricevitore, o usa " : "Per usare ") +
                     devices.front().path + " come " + com + ":\n  " +
                     LinkCommand(devices.front().path, n);
  if (devices.size() > 1) text += "\nAltre porte: gpsclock --list-ports";
  return text;
}

// The reason in a few words, decided from the code alone.
enum class Reason {
  kHeldBySelf,
  kHeld,
  kForeignTerminal,
  kPermission,
  kNotATerminal,
  kNoDevice,
  kSettings,
  kOther
};

Reason Classify(const Error& error) {
  if (error.Is(Errc::kHeldBySelf)) return Reason::kHeldBySelf;
  if (error.Is(Errc::kForeignTerminal)) return Reason::kForeignTerminal;
  if (error.Is(Errc::kHeldByOther) || error.IsErrno(EBUSY)) return Reason::kHeld;
  if (error.IsErrno(EACCES) || error.IsErrno(EPERM)) return Reason::kPermission;
  if (error.Is(Errc::kNotATerminal) || error.IsErrno(ENOTTY)) return Reason::kNotATerminal;
  if (error.Is(Errc::kNoSuchPort) || error.IsErrno(ENOENT) || error.IsErrno(ENODEV) ||
      error.IsErrno(ENXIO) || error.IsErrno(ENOTDIR) || error.IsErrno(ELOOP)) {
    return Reason::kNoDevice;
  }
  if (error.Is(Errc::kBadValue) || error.IsErrno(EINVAL)) return Reason::kSettings;
  return Reason::kOther;
}

const char* ReasonWords(Reason reason) {
  switch (reason) {
    case Reason::kHeldBySelf:
      return "held by this window's other back end";
    case Reason::kHeld:
      return "held by another program";
    case Reason::kForeignTerminal:
      return "a terminal of another user";
    case Reason::kPermission:
      return "permission denied";
    case Reason::kNotATerminal:
      return "not a terminal";
    case Reason::kNoDevice:
      return "no such device";
    case Reason::kSettings:
      return "line settings refused";
    case Reason::kOther:
      return "cannot be opened";
  }
  return "cannot be opened";
}

}  // namespace

std::string OwningGroup(const std::string& path) {
  struct stat st {};
  // An empty result means the path could not be examined; a group without a usable record still
  // gives text, such as "gid 1234".
  if (::stat(path.c_str(), &st) != 0) return {};
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(kNameRecordBytes);
  if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return "gid " + std::to_string(st.st_gid);
  }
  // gr_name points into the local buffer, so it must be copied into the returned string before the
  // buffer goes.
  return found->gr_name;
}

std::vector<SerialDevice> FindSerialDevices(const DeviceRoots& roots) {
  std::vector<SerialDevice> by_id;
  std::error_code ec;
  const fs::path by_id_dir = fs::path(roots.dev) / "serial/by-id";
  // With an error code passed, a directory that does not exist gives an empty loop and no
  // exception; udev makes this one only when there is something to link.
  for (const fs::directory_entry& entry : fs::directory_iterator(by_id_dir, ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(entry.path(), link_ec);
    if (link_ec) continue;
    // The links are relative: "../../ttyACM0" joined to /dev/serial/by-id becomes /dev/ttyACM0. An
    // absolute target replaces the directory in the join.
    by_id.push_back({entry.path().string(), (by_id_dir / target).lexically_normal().string(), {}});
  }
  std::sort(by_id.begin(), by_id.end(),
            [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });

  struct Node {
    int order;
    int number;
    SerialDevice device;
  };
  std::vector<Node> nodes;
  static constexpr std::string_view kPrefixes[] = {"ttyACM", "ttyUSB", "ttyS"};
  for (const fs::directory_entry& entry : fs::directory_iterator(roots.dev, ec)) {
    const std::string name = entry.path().filename().string();
    for (int order = 0; order < 3; ++order) {
      const int number = NodeNumber(name, kPrefixes[order]);
      if (number < 0) continue;
      std::string kind = "USB";
      if (order == 2) {
        std::ifstream type_file(fs::path(roots.sys) / "class/tty" / name / "type");
        int type = 0;
        // Linux makes ttyS nodes for ports the machine does not have, with type 0. The break
        // leaves the prefix loop before push_back, so such a node, or one whose type cannot be
        // read, is not listed.
        if (!(type_file >> type) || type == 0) break;
        kind = "UART " + UartName(type);
      }
      nodes.push_back({order, number, {entry.path().string(), {}, kind}});
      break;
    }
  }
  // Sorted by prefix and then by number, so that ttyUSB2 comes before ttyUSB10, which a sort by
  // name would turn round.
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    return a.order != b.order ? a.order < b.order : a.number < b.number;
  });
  // The by-id entries stay in front, which DevicesAndLink relies on when it picks the first device
  // for its example.
  for (Node& node : nodes) by_id.push_back(std::move(node.device));
  return by_id;
}

std::string LinkCommand(const std::string& device, int n) {
  const std::string link = *ComLinkPath(n);
  std::error_code ec;
  // exists follows the link and misses one that dangles, so is_symlink is asked too. For a taken
  // name, -f replaces it and -n keeps ln from following a link to a directory; for a free one,
  // plain ln -s refuses to overwrite a name made in the meantime.
  const bool exists = fs::is_symlink(link, ec) || fs::exists(link, ec);
  return "mkdir -p " + ShellWord(ComLinkDir()) + " && ln -s" + (exists ? "fn " : " ") +
         ShellWord(device) + " " + ShellWord(link);
}

std::string PortListText(const DeviceRoots& roots) {
  std::string text = DevicesAndLink(roots, SuggestedComNumber());
  std::vector<std::pair<int, std::string>> linked;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(ComLinkDir(), ec)) {
    const std::string name = entry.path().filename().string();
    const int n = NodeNumber(name, "COM");
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(entry.path(), link_ec);
    // Rebuilding the name drops other spellings: "COM05" parses as 5 but is not "COM5". An entry
    // that is no symbolic link fails read_symlink and is skipped as well.
    if (n < kMinComPort || n > kMaxComPort || link_ec || name != "COM" + std::to_string(n)) {
      continue;
    }
    std::error_code exists_ec;
    const bool dangles = !fs::exists(entry.path(), exists_ec);
    linked.emplace_back(n, name + " -> " + target.string() + (dangles ? " (missing)" : ""));
  }
  // The number comes first in each pair, so COM10 sorts after COM9.
  std::sort(linked.begin(), linked.end());
  if (linked.empty()) {
    text += "No COM name is linked yet in " + ComLinkDir() + ".\n";
  } else {
    text += "COM names linked in " + ComLinkDir() + ":\n";
    for (const auto& [n, line] : linked) text += "  " + line + "\n";
  }
  return text;
}

PortOpenReport DescribeOpenFailure(std::optional<int> com_number, std::string_view port_text,
                                   const Error& error, const DeviceRoots& roots) {
  const Reason reason = Classify(error);
  PortOpenReport report;
  report.summary = com_number ? DescribeComPort(*com_number) : "COM" + std::string(port_text);
  report.summary += ": ";
  report.summary += ReasonWords(reason);
  report.summary += " (" + error.message + ")";

  // A text that names no port: nothing else is worth saying, least of all a port's name.
  if (!com_number) {
    report.reason = "\"" + std::string(port_text) + "\" non indica alcuna porta.";
    report.advice = "Scrivi un numero da 1 a 256, senza spazi né zeri iniziali.";
    return report;
  }
  const int n = *com_number;
  const std::string com = "COM" + std::to_string(n);
  const std::string target = ComTarget(n).value_or(std::string());
  const std::string where = com + " (" + target + ")";
  const LinkState link = ComLinkState(n);
  switch (reason) {
    case Reason::kHeldBySelf:
      report.reason = com + " è già aperta in questa finestra con l'altro modo di lettura.";
      report.advice = "Premi Stop prima di cambiare modo di lettura (Ocx Alt.).";
      break;
    case Reason::kHeld:
      report.reason = where + " è in uso da un altro programma.";
      report.advice = "Chiudi l'altro programma, poi premi di nuovo Connetti.";
      break;
    case Reason::kForeignTerminal:
      report.reason = com + " porta a " + target + ", un terminale di un altro utente.";
      report.advice = "Riavvia il programma che ha creato " + com + " (gpsclock-sim --port " +
                      std::to_string(n) + ") o scegli un'altra porta.";
      break;
    case Reason::kPermission: {
      const Result<std::string> device = ResolveComDevice(n);
      struct stat st {};
      if (!device || ::stat(device->c_str(), &st) != 0) {
        report.reason = "Accesso negato a " + where + ".";
        break;
      }
      const std::string shown = com + " (" + *device + ")";
      if (GroupMayOpen(st)) {
        const std::string group = GroupName(st.st_gid);
        report.reason = "Accesso negato a " + shown + ", che è del gruppo " + group + ".";
        report.advice = "Entra nel gruppo: sudo adduser \"$USER\" " + group +
                        ", poi esci e rientra nella sessione.";
      } else {
        report.reason = "Accesso negato a " + shown + ": il dispositivo non dà accesso a nessun " +
                        "gruppo (" + OwnersAndMode(st) + ").";
        report.advice = std::string("Un amministratore può darlo al gruppo ") + kSerialGroup +
                        " con una regola udev (in /etc/udev/rules.d/99-gps.rules):\n  " +
                        UdevRule(*device);
      }
      break;
    }
    case Reason::kNotATerminal:
    case Reason::kNoDevice:
      if (link == LinkState::kLeads) {
        report.reason = com + " porta a " + target +
                        (reason == Reason::kNotATerminal ? ", che non è una porta seriale."
                                                         : ", che non risponde.");
        report.advice = reason == Reason::kNotATerminal
                            ? "Correggi il collegamento " + *ComLinkPath(n) +
                                  " (gpsclock --list-ports elenca le porte)."
                            : std::string(
                                  "Controlla che il ricevitore sia collegato e acceso, "
                                  "poi premi di nuovo Connetti.");
        break;
      }
      report.reason = link == LinkState::kDangling ? com + " porta a " + target + ", che non c'è."
                                                   : where + " non c'è.";
      report.advice = LinkAdvice(roots, n, link == LinkState::kDangling);
      break;
    case Reason::kSettings:
      report.reason = where + " rifiuta le impostazioni di linea.";
      report.advice = "Controlla che " + com + " porti alla porta del ricevitore.";
      break;
    case Reason::kOther:
      report.reason = where + " non si apre (" + error.message + ").";
      break;
  }
  return report;
}

std::string InformativeText(const PortOpenReport& report) {
  return report.advice.empty() ? report.reason : report.reason + "\n" + report.advice;
}

}  // namespace gpsclock
