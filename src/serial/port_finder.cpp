/*
 * Lists the machine's serial devices and the COM links, and turns a failed open into a summary and
 * advice. Devices come from two scans of the dev directory, with sysfs consulted for ttyS ports.
 * The list feeds a shared text that ends in a ready ln command and in hints about groups and
 * programs known to hold USB receivers. Both the port list and the failure report build on that
 * text, so a change to it shows in both. Nothing here opens a device or changes the system: the
 * commands are only printed for the user to run.
 */
#include "serial/port_finder.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

// Whether this user lacks the group that owns `path` (root lacks nothing).
bool LacksOwningGroup(const std::string& path) {
  if (::geteuid() == 0) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The effective group is compared by itself because getgroups need not include it.
  if (st.st_uid == ::geteuid() || st.st_gid == ::getegid()) return false;
  // The first getgroups call only asks for the count, the second fills the list and trims it to
  // what came. A failure (-1) becomes an empty list, which reads as lacking the group.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(
      std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  return std::find(groups.begin(), groups.end(), st.st_gid) == groups.end();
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
  // The front entry is a by-id link whenever there is one, and that name stays with the receiver
  // when its ttyACM or ttyUSB number changes.
  text += "To use " + devices.front().path + " as COM" + std::to_string(n) + ":\n  " +
          LinkCommand(devices.front().path, n) + "\n";

  // Each group is named once, however many devices it owns; a receiver found both by id and by
  // node would otherwise repeat the advice.
  std::vector<std::string> missing_groups;
  bool usb = false;
  for (const SerialDevice& device : devices) {
    usb = usb || IsUsbSerial(device) || !device.target.empty();
    const std::string node = device.target.empty() ? device.path : device.target;
    if (!LacksOwningGroup(node)) continue;
    const std::string group = OwningGroup(node);
    if (!group.empty() &&
        std::find(missing_groups.begin(), missing_groups.end(), group) == missing_groups.end()) {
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

// The reason in a few words, decided from the code alone.
enum class Reason { kHeld, kPermission, kNotATerminal, kNoDevice, kSettings, kOther };

// Takes both the program's own codes and plain errno values, so either back end's errors fit. An
// open error from Qt, for instance, arrives as EBUSY and reads as held. What matches nothing, such
// as EIO, is kOther.
Reason Classify(const Error& error) {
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
    case Reason::kHeld:
      return "held by another program";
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
  // Without a number, the text is shown as it was entered, after "COM".
  report.summary = com_number ? DescribeComPort(*com_number) : "COM" + std::string(port_text);
  report.summary += ": ";
  report.summary += ReasonWords(reason);
  report.summary += " (" + error.message + ")";

  std::optional<std::string> device;
  if (com_number) {
    // The device is resolved only to name its group in the permission advice; if that fails, the
    // general wording is used.
    if (Result<std::string> resolved = ResolveComDevice(*com_number)) device = *resolved;
  }
  switch (reason) {
    case Reason::kHeld:
      report.advice =
          "Another program has the port open: close it, or press Stop in the other window.";
      break;
    case Reason::kPermission: {
      const std::string group = device ? OwningGroup(*device) : std::string();
      report.advice = "Your user is not in the group that owns the device";
      if (!group.empty()) {
        report.advice +=
            " (" + group + "): sudo adduser \"$USER\" " + group + ", then log out and in again.";
      } else {
        report.advice += " (dialout on Debian).";
      }
      break;
    }
    case Reason::kNotATerminal:
      report.advice = "The COM name leads to something that is not a serial device.";
      break;
    case Reason::kNoDevice:
      report.advice = "No device answers to this COM name.";
      break;
    case Reason::kSettings:
      report.advice = "The device refused the line settings (speed, data bits, parity).";
      break;
    case Reason::kOther:
      break;
  }
  if (!report.advice.empty()) report.advice += "\n";
  // The link command is for the port that failed to open, or for a suggested number when there was
  // none.
  report.advice += DevicesAndLink(roots, com_number.value_or(SuggestedComNumber()));
  return report;
}

}  // namespace gpsclock
