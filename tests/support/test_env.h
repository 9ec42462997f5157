// Test support: pin the locale and the time zone, give a test its own temporary working
// directory and settings folder, and read back a file the code under test wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace gpsclock::testing {

// Pins every locale category. A locale the machine lacks is a failure, never a quiet pass
// in the C locale: use ASSERT_TRUE(PinLocale("it_IT.UTF-8")).
inline ::testing::AssertionResult PinLocale(const char* name) {
  if (std::setlocale(LC_ALL, name) == nullptr) {
    return ::testing::AssertionFailure()
           << "setlocale(LC_ALL, \"" << name << "\") failed: locale not generated";
  }
  return ::testing::AssertionSuccess();
}

// Pins the process's zone: TZ=CET-1 is UTC+1 all year.
inline void PinZone(const char* tz = "CET-1") {
  ::setenv("TZ", tz, 1);
  ::tzset();
}

// The whole file as bytes; empty when it cannot be opened.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder for the test, removed at the end; optionally the working directory and
// XDG_CONFIG_HOME for the test's life.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "gpsclock-test-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    if (made == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    path_ = made;
  }
  ~ScopedTempDir() {
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    if (had_xdg_) {
      ::setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1);
    } else if (set_xdg_) {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  ScopedTempDir& EnterAsWorkingDir() {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    return *this;
  }
  // XDG_CONFIG_HOME := <dir>/config (or `sub` under the folder).
  ScopedTempDir& UseAsConfigHome(const std::string& sub = "config") {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
      had_xdg_ = true;
      old_xdg_ = old;
    }
    set_xdg_ = true;
    ::setenv("XDG_CONFIG_HOME", (path_ / sub).c_str(), 1);
    return *this;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_cwd_;
  bool had_xdg_ = false;
  bool set_xdg_ = false;
  std::string old_xdg_;
};

}  // namespace gpsclock::testing
