// One source of receiver text behind the one face the pipeline knows: open and close, the
// chunks it delivers, the line lost and reopened, the device it reads and the rule of its
// line. Each serial back end is an adapter of its own (serial/sources.h lists them).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/time.h"

namespace gpsclock {

// What Connect asks of a source: the port box's text and the line speed's.
struct SourceRequest {
  std::string port_text;
  std::string line_speed_text;
};

// Why a source did not open, for the port-open error box: the COM number the text names to
// this source (none when it names none), the port as the source read it, and the reason.
struct SourceOpenFailure {
  std::optional<int> com_number;
  std::string port_text;
  Error error;
};

// How the chunks a source delivers relate to the line, for timing the bursts they carry
// (receive/burst_clock.h): a source that polls may leave arrived bytes unread for up to its
// poll interval, and takes at most so many bytes a read; one the bytes wake leaves none.
struct LineRule {
  Duration reader_slack{};
  std::size_t max_read_bytes = 0;    // 0: no limit
  double line_bytes_per_second = 0;  // at the speed the line was opened at; 0: unknown
};

class Source {
 public:
  struct Events {
    std::function<void(std::string_view chunk)> chunk;  // also an empty one
    std::function<void()> lost;                         // the line went; reopening starts
    std::function<void()> reopened;                     // the lost device is open again
  };

  virtual ~Source() = default;
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  void SetEvents(Events events) { events_ = std::move(events); }

  // Opens the port `request` names; nothing when it opened. Does nothing while connected.
  virtual std::optional<SourceOpenFailure> Open(const SourceRequest& request) = 0;
  // Stop: the port closed and its locks released; also ends a reopening.
  virtual void Close() = 0;
  // From a successful Open until Close, also while a lost line is being reopened.
  virtual bool Connected() const = 0;
  virtual bool Reopening() const = 0;
  // The COM name last opened and the device it named then.
  virtual std::string Identity() const = 0;
  virtual LineRule Rule() const = 0;
  // The name a failure of its receive handler is reported under.
  virtual const char* ReceiveTrap() const = 0;

 protected:
  void Deliver(std::string_view chunk) const {
    if (events_.chunk) events_.chunk(chunk);
  }
  void Lost() const {
    if (events_.lost) events_.lost();
  }
  void Reopened() const {
    if (events_.reopened) events_.reopened();
  }

 private:
  Events events_;
};

}  // namespace gpsclock
