// A port held by one back end, by another instance or by another program fails to open
// for either back end, as share mode 0 gives on Windows, and the holder keeps receiving.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <QLockFile>
#include <memory>
#include <string>

#include "serial/direct_port.h"
#include "serial/mscomm.h"
#include "serial/port_lock.h"
#include "serial/serial_test_support.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

using testing::SpinUntil;
using testing::TestPty;

// One way to hold COM5, with a way to show that it still receives.
class Holder {
 public:
  virtual ~Holder() = default;
  virtual Status Take() = 0;
  // Holders that only take a lock read nothing and inherit this answer, so for them the test's
  // receive checks pass without sending anything.
  virtual bool StillReceives(const TestPty&) { return true; }
};

// Opens by the name "5", so the pty must already be linked as COM5 when Take() runs.
class DirectHolder : public Holder {
 public:
  Status Take() override { return port_.OpenSerialPort("5"); }
  bool StillReceives(const TestPty& pty) override {
    // The test asks each holder twice. Without the clear, the second call would compare two copies
    // of the sentence with one and never match.
    got_.clear();
    pty.Send("$GPRMC,held\r\n");
    // The sentence may come in several chunks, so the wait is for the whole text. A lost or extra
    // byte keeps the two unequal and the wait fails.
    return SpinUntil([&] { return got_ == "$GPRMC,held\r\n"; }) && port_.ApiConnected();
  }

 private:
  std::string got_;
  // Declared after got_, so it is destroyed first and its callback has no chance to append to a
  // dead string.
  DirectPort port_{[this](std::string_view chunk) { got_ += chunk; }};
};

class ControlHolder : public Holder {
 public:
  // The handler captures this and fills got_. As in DirectHolder, comm_ comes after the string and
  // so goes before it.
  ControlHolder() {
    QObject::connect(&comm_, &MSComm::OnComm, [this] {
      if (comm_.CommEvent() == MSComm::kEventReceive) got_ += comm_.Input();
    });
  }
  Status Take() override {
    comm_.SetCommPort(5);
    comm_.SetRThreshold(1);
    return comm_.SetPortOpen(true);
  }
  bool StillReceives(const TestPty& pty) override {
    got_.clear();
    pty.Send("$GPRMC,held\r\n");
    return SpinUntil([&] { return got_ == "$GPRMC,held\r\n"; }) && comm_.PortOpen();
  }

 private:
  std::string got_;
  MSComm comm_;
};

// Another program that takes flock on the device, as many serial tools do.
class FlockHolder : public Holder {
 public:
  explicit FlockHolder(const TestPty& pty) : path_(pty.SlavePath()) {}
  Status Take() override {
    // The descriptor stays in a member because a flock lasts only while its open file description
    // does. Closing it at the end of Take() would free the port.
    fd_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    // LOCK_NB makes a lock held elsewhere fail at once instead of blocking the test.
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) return Status::Ok();
    return Error::FromErrno(errno, "flock");
  }

 private:
  std::string path_;
  UniqueFd fd_;
};

// Another program that only sets the tty exclusive, which root's opens would ignore.
class ExclusiveFlagHolder : public Holder {
 public:
  explicit ExclusiveFlagHolder(const TestPty& pty) : path_(pty.SlavePath()) {}
  Status Take() override {
    fd_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (::ioctl(fd_.Get(), TIOCEXCL) == 0) return Status::Ok();
    return Error::FromErrno(errno, "TIOCEXCL");
  }

 private:
  std::string path_;
  UniqueFd fd_;
};

// Another Qt Serial Port program, or a serial tool that takes the same lock file.
class LockFileHolder : public Holder {
 public:
  explicit LockFileHolder(const TestPty& pty)
      : lock_(QString::fromStdString(SerialLockFilePath(pty.SlavePath()))) {}
  Status Take() override {
    // A timeout of 0 tries once without waiting. QLockFile reports failure through its own error
    // enum, not errno, hence the fixed EIO.
    if (lock_.tryLock(0)) return Status::Ok();
    return Error::FromErrno(EIO, "lock file");
  }

 private:
  QLockFile lock_;
};

// The first two are the back ends, used both as openers and as holders. The other three only ever
// hold.
enum class Kind { kDirect, kControl, kFlock, kExclusiveFlag, kLockFile };

const char* Name(Kind k) {
  switch (k) {
    case Kind::kDirect:
      return "direct back end";
    case Kind::kControl:
      return "serial control";
    case Kind::kFlock:
      return "flock";
    case Kind::kExclusiveFlag:
      return "TIOCEXCL";
    case Kind::kLockFile:
      return "lock file";
  }
  return "?";
}

// Only the last three kinds use pty, for its slave path. The back ends find the device through the
// COM5 link.
std::unique_ptr<Holder> Make(Kind k, const TestPty& pty) {
  switch (k) {
    case Kind::kDirect:
      return std::make_unique<DirectHolder>();
    case Kind::kControl:
      return std::make_unique<ControlHolder>();
    case Kind::kFlock:
      return std::make_unique<FlockHolder>(pty);
    case Kind::kExclusiveFlag:
      return std::make_unique<ExclusiveFlagHolder>(pty);
    case Kind::kLockFile:
      return std::make_unique<LockFileHolder>(pty);
  }
  return nullptr;
}

TEST(ExclusiveOpen, AHeldPortFailsToOpenAndTheHolderKeepsReceiving) {
  const Kind holders[] = {Kind::kDirect, Kind::kControl, Kind::kFlock, Kind::kExclusiveFlag,
                          Kind::kLockFile};
  for (Kind opener : {Kind::kDirect, Kind::kControl}) {
    for (Kind held_by : holders) {
      SCOPED_TRACE(std::string(Name(opener)) + " opening a port held by " + Name(held_by));
      testing::ScopedTempDir dir;
      dir.UseAsConfigHome();
      TestPty pty;
      pty.LinkAs(5);
      std::unique_ptr<Holder> holder = Make(held_by, pty);
      ASSERT_TRUE(holder->Take().ok());
      const bool exclusive = pty.Exclusive();

      std::unique_ptr<Holder> second = Make(opener, pty);
      const Status refused = second->Take();
      ASSERT_FALSE(refused.ok()) << "opened a held port";
      // A back end of this process is named as such; a bare lock is another program's.
      const bool back_end = held_by == Kind::kDirect || held_by == Kind::kControl;
      EXPECT_TRUE(refused.error().Is(back_end ? Errc::kHeldBySelf : Errc::kHeldByOther))
          << refused.error().message;
      EXPECT_EQ(pty.Exclusive(), exclusive) << "the holder's exclusive flag changed";
      EXPECT_TRUE(holder->StillReceives(pty));
      second.reset();
      EXPECT_EQ(pty.Exclusive(), exclusive) << "the failed opener's going changed the flag";
      EXPECT_TRUE(holder->StillReceives(pty));
    }
  }
}

TEST(ExclusiveOpen, ClosingReleasesThePortForTheOtherBackEnd) {
  testing::ScopedTempDir dir;
  dir.UseAsConfigHome();
  TestPty pty;
  pty.LinkAs(5);
  // Both rounds share one pty, so the second also needs the first round's next to have let go when
  // it was destroyed.
  for (Kind first : {Kind::kDirect, Kind::kControl}) {
    const Kind other = first == Kind::kDirect ? Kind::kControl : Kind::kDirect;
    SCOPED_TRACE(std::string(Name(first)) + " then " + Name(other));
    {
      // Nothing closes the port by a call: the end of this block destroys the holder, and that
      // alone must release it.
      std::unique_ptr<Holder> holder = Make(first, pty);
      ASSERT_TRUE(holder->Take().ok());
    }
    std::unique_ptr<Holder> next = Make(other, pty);
    const Status taken = next->Take();
    EXPECT_TRUE(taken.ok()) << testing::Why(taken);
    EXPECT_TRUE(next->StillReceives(pty));
  }
}

}  // namespace
}  // namespace gpsclock
