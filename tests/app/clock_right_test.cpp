// The canary: no process that ctest starts may hold CAP_SYS_TIME in any set (./test.sh runs
// ctest under capsh --drop=cap_sys_time). And the one check every test, bench program and
// script uses, in C++ and in the shell, read against made-up /proc/self/status texts.
#include "support/clock_right.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/no_clock_right.h"
#include "support/test_env.h"

namespace gpsclock::testing {
namespace {

TEST(ClockRightCanary, ThisTestProcessCannotSetTheClock) { EXPECT_TRUE(RequireNoClockRight()); }

// The five sets of a process as root without the right (0x1fffdffffff: every capability of
// this kernel but bit 25), with the lines around them that the kernel writes too.
struct Sets {
  std::string eff = "000001fffdffffff";
  std::string prm = "000001fffdffffff";
  std::string inh = "0000000000000000";
  std::string bnd = "000001fffdffffff";
  std::string amb = "0000000000000000";
};

std::string StatusText(const Sets& s, const std::string& leave_out = "") {
  std::string text = "Name:\tgpsclock\nUmask:\t0022\nState:\tR (running)\nPid:\t4242\n";
  const std::pair<const char*, const std::string*> lines[] = {{"CapInh", &s.inh},
                                                              {"CapPrm", &s.prm},
                                                              {"CapEff", &s.eff},
                                                              {"CapBnd", &s.bnd},
                                                              {"CapAmb", &s.amb}};
  for (const auto& [name, mask] : lines) {
    if (leave_out != name) text += std::string(name) + ":\t" + *mask + "\n";
  }
  return text + "NoNewPrivs:\t0\nSeccomp:\t0\n";
}

struct Row {
  const char* name;
  std::string status;
  std::vector<std::string> holding;  // as the C++ check reports them; empty: not held
  bool held;
};

std::vector<Row> Rows() {
  const std::string with_bit = "0000000002000000";  // bit 25 alone
  std::vector<Row> rows;
  rows.push_back({"none of the five sets", StatusText(Sets{}), {}, false});
  Sets neighbours{"0000000005000000", "0000000005000000", "0000000005000000", "0000000005000000",
                  "0000000005000000"};  // bits 24 and 26
  rows.push_back({"only the bits beside it", StatusText(neighbours), {}, false});
  Sets s;
  s.eff = with_bit;
  rows.push_back({"effective", StatusText(s), {"CapEff"}, true});
  s = {};
  s.prm = with_bit;
  rows.push_back({"permitted", StatusText(s), {"CapPrm"}, true});
  s = {};
  s.inh = with_bit;
  rows.push_back({"inheritable", StatusText(s), {"CapInh"}, true});
  s = {};
  s.bnd = "000001ffffffffff";
  rows.push_back({"bounding, as root has it", StatusText(s), {"CapBnd"}, true});
  s = {};
  s.amb = with_bit;
  rows.push_back({"ambient", StatusText(s), {"CapAmb"}, true});
  s = {"000001ffffffffff", "000001ffffffffff", "0000000000000000", "000001ffffffffff",
       "0000000000000000"};
  rows.push_back({"root with every right", StatusText(s), {"CapEff", "CapPrm", "CapBnd"}, true});
  // A report the check cannot read fails closed.
  rows.push_back({"no CapAmb line", StatusText(Sets{}, "CapAmb"), {}, true});
  s = {};
  s.bnd = "not-a-mask";
  rows.push_back({"a mask that is no number", StatusText(s), {}, true});
  rows.push_back({"an empty file", "", {}, true});
  return rows;
}

TEST(ClockRightCheck, FindsTheRightInEachSetAndFailsClosed) {
  ScopedTempDir dir;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const std::string path = (dir.path() / "status").string();
    std::ofstream(path, std::ios::trunc) << row.status;

    const ClockRightReport report = ReadClockRight(path.c_str());
    EXPECT_EQ(report.Held(), row.held) << report.Text();
    EXPECT_EQ(report.holding, row.holding);
    EXPECT_EQ(static_cast<bool>(RequireNoClockRight(path.c_str())), !row.held);

    // The shell function that scripts and launchers call stops its script on the same rows.
    const std::string command = std::string(
                                    "bash -c '. \"$0\"; require_no_clock_right \"$1\"; "
                                    "echo passed' ") +
                                GPSCLOCK_NO_CLOCK_RIGHT_SH + " " + path + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.held ? 1 : 0);
  }
}

}  // namespace
}  // namespace gpsclock::testing
