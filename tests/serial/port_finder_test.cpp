// What a user is told when a port would not open, decided from the error's code.
#include "serial/port_finder.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "serial/com_names.h"
#include "support/test_env.h"
#include "support/test_pty.h"

namespace gpsclock {
namespace {

TEST(DescribeOpenFailure, TheReasonFollowsTheCodeNeverTheText) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  // A device owned by the group Debian gives serial ports.
  const std::string device = (dir.path() / "ttyUSB0").string();
  std::ofstream(device).put('x');
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr) << "no group dialout on this machine";
  ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
  testing::TestPty::LinkComTo(5, device);
  const std::string com5 = "COM5 (link " + *ComLinkPath(5) + " -> " + device + ")";

  struct Row {
    const char* name;
    Error error;
    std::string summary;
    std::string advice_has;
  };
  // The message says "Permission denied" where the code says otherwise, and the other
  // way round: only the code may count.
  const Row rows[] = {
      {"held", Error::Of(Errc::kHeldByOther, "Permission denied"),
       com5 + ": held by another program (Permission denied)", "close it"},
      {"busy", Error::FromErrno(EBUSY, "x"),
       com5 + ": held by another program (x: " + std::strerror(EBUSY) + ")", "close it"},
      {"permission", Error::FromErrno(EACCES, "in use"),
       com5 + ": permission denied (in use: Permission denied)",
       "(dialout): sudo adduser \"$USER\" dialout"},
      {"not a terminal", Error::Of(Errc::kNotATerminal, "y"), com5 + ": not a terminal (y)",
       "not a serial device"},
      {"no device", Error::FromErrno(ENOENT, "z"),
       com5 + ": no such device (z: No such file or directory)", "No device answers"},
      {"anything else", Error::Of(Errc::kRateLimited, "held by another program"),
       com5 + ": cannot be opened (held by another program)", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PortOpenReport report = DescribeOpenFailure(5, "5", row.error);
    EXPECT_EQ(report.summary, row.summary);
    EXPECT_NE(report.advice.find(row.advice_has), std::string::npos) << report.advice;
    EXPECT_EQ(report.summary.find('\n'), std::string::npos) << "the summary is one line";
  }
  // A text that names no port is named as typed.
  EXPECT_EQ(DescribeOpenFailure(std::nullopt, "05", Error::Of(Errc::kNoSuchPort, "w")).summary,
            "COM05: no such device (w)");
}

}  // namespace
}  // namespace gpsclock
