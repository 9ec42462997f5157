// How the running program was installed, judged from its path: the hints about the setter's
// right name the package, scripts/install.sh with its prefix, or the checkout.
#include "common/install_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace gpsclock {
namespace {

TEST(InstallKindTest, TheProgramsFolderTellsTheInstall) {
  const struct {
    const char* name;
    const char* program;
    const char* local_prefix;
    InstallKind kind;
    const char* setter;
  } rows[] = {
      {"the package", "/usr/bin/gpsclock", "/usr/local", InstallKind::kPackage,
       "/usr/libexec/gpsclock/gpsclock-setclock"},
      {"install.sh's default", "/usr/local/bin/gpsclock", "/usr/local", InstallKind::kPrefix,
       "/usr/local/libexec/gpsclock/gpsclock-setclock"},
      {"a prefix given with a slash", "/opt/gps/bin/gpsclock", "/opt/gps/", InstallKind::kPrefix,
       "/opt/gps/libexec/gpsclock/gpsclock-setclock"},
      {"a build tree", "/home/u/src/gpsclock/build/bin/gpsclock", "/usr/local",
       InstallKind::kCheckout, "<its folder>/../libexec/gpsclock/gpsclock-setclock"},
      {"a build tree under /usr/local", "/usr/local/src/g/build/bin/gpsclock", "/usr/local",
       InstallKind::kCheckout, "<its folder>/../libexec/gpsclock/gpsclock-setclock"},
      {"another prefix than configured", "/opt/gps/bin/gpsclock", "/usr/local",
       InstallKind::kCheckout, "<its folder>/../libexec/gpsclock/gpsclock-setclock"},
      {"a folder named like one", "/usr/bin/x/gpsclock", "/usr/local", InstallKind::kCheckout,
       "<its folder>/../libexec/gpsclock/gpsclock-setclock"},
      {"no path at all", "", "/usr/local", InstallKind::kCheckout,
       "<its folder>/../libexec/gpsclock/gpsclock-setclock"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Install install = InstallOf(row.program, row.local_prefix);
    EXPECT_EQ(install.kind, row.kind);
    EXPECT_EQ(SetterPlace(install), row.setter);
  }
}

// Each hint names what applies to its install and nothing that does not: a package user has
// no scripts/install.sh, a checkout has no package to reconfigure.
TEST(InstallKindTest, TheHintNamesTheInstallThatApplies) {
  const std::string package = SetterRightHint(InstallOf("/usr/bin/gpsclock", "/usr/local"));
  EXPECT_NE(package.find("dpkg-reconfigure gpsclock"), std::string::npos) << package;
  EXPECT_NE(package.find("/usr/libexec/gpsclock/gpsclock-setclock"), std::string::npos);
  EXPECT_EQ(package.find("install.sh"), std::string::npos) << package;

  const std::string prefix = SetterRightHint(InstallOf("/opt/g/bin/gpsclock", "/opt/g"));
  EXPECT_NE(prefix.find("sudo scripts/install.sh --prefix /opt/g"), std::string::npos) << prefix;
  EXPECT_EQ(prefix.find("dpkg"), std::string::npos) << prefix;

  const std::string checkout = SetterRightHint(InstallOf("/src/build/bin/gpsclock", "/usr"));
  EXPECT_NE(checkout.find("sudo scripts/install.sh"), std::string::npos) << checkout;
  EXPECT_EQ(checkout.find("dpkg"), std::string::npos) << checkout;
  for (const std::string& hint : {package, prefix, checkout}) {
    EXPECT_NE(hint.find("group gpsclock"), std::string::npos) << hint;
  }
}

// The test binary runs from the build tree.
TEST(InstallKindTest, ATestInTheBuildTreeIsACheckout) {
  EXPECT_FALSE(ThisProgramPath().empty());
  EXPECT_EQ(ThisInstall().kind, InstallKind::kCheckout) << ThisProgramPath();
}

}  // namespace
}  // namespace gpsclock
