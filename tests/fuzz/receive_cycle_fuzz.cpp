// Fuzz target: the receive cycle fed one stream in arbitrary chunkings.
//
// The model reads the tags of every talker the cycle reads ("$GPRMC", "$GNRMC", "$GLGSV"...).
//
// Input: byte 0 holds flags (bit 0: CVisualizza ticked, bits 1, 4, 5, 6 and 7 all set: long mode,
// bits 2-5: how many chunk-size bytes follow); then the chunk sizes, cycled through; in long mode
// one more byte, how far past RxBuffer's bound the repeated rest goes; the rest is the stream.
//
// Short streams (well under RxBuffer's bound) are checked cycle by cycle against the rules
// of the cycle written out plainly below: what is taken, what the buffer holds after, and
// when the hooks run. When every chunk completes at most one CR LF the sentences taken are
// also those of the same stream fed one byte per cycle; with more per chunk the rules
// themselves make the result depend on the chunking (every RMC, but one sentence of each other
// kind per cycle), so nothing is compared then. Long streams (repeated past the bound) check the
// bound and that a valid sentence sent after the noise is still decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clock/fake_clock.h"
#include "nmea/rmc.h"
#include "receive/receive_cycle.h"
#include "receive/rx_buffer.h"

namespace {

using gpsclock::CycleReport;
using gpsclock::Receiver;
using gpsclock::RmcFix;
using gpsclock::RxBuffer;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

constexpr std::string_view kValid =
    "$GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E*71";

// Counts what the cycle calls; the clock check always succeeds, as it does for a fix with a
// readable time (what an abandoned cycle leaves behind is the receiver's own policy).
class CountingHooks final : public gpsclock::CycleHooks {
 public:
  explicit CountingHooks(bool visualizza) : visualizza_(visualizza) {}
  bool ClockCheck(const gpsclock::ClockSample&) override {
    ++checks;
    return true;
  }
  bool CVisualizza() const override { return visualizza_; }
  void RefreshDisplay() override { ++refreshes; }
  void RmcTaken(const RmcFix& fix, std::uint64_t) override {
    taken.emplace_back(fix.Sentence, fix.ChecksumOk);
  }

  int checks = 0;
  int refreshes = 0;
  std::vector<std::pair<std::string, bool>> taken;  // each RMC cut out, and its checksum's verdict

 private:
  bool visualizza_;
};

// The rules of one cycle, on a plain string with no bound.
class Model {
 public:
  // The RMC sentences taken by this cycle, in order: every complete one.
  std::vector<std::string> Cycle(std::string_view chunk) {
    // Nothing new can be complete unless this chunk ends a CR LF or the last cycle removed
    // something (which may uncover a second sentence of a kind): the searches are skipped
    // then, which keeps one-byte feeding linear.
    const bool ends_line = chunk.find('\n') != std::string_view::npos &&
                           ((!text_.empty() && text_.back() == '\r' && chunk.front() == '\n') ||
                            chunk.find("\r\n") != std::string_view::npos);
    text_.append(chunk);
    if (!ends_line && !removed_) return {};
    const std::size_t size_before = text_.size();
    std::vector<std::string> taken;
    while (const auto span = Find("RMC")) {
      taken.push_back(text_.substr(span->first, span->second - span->first));
      text_.erase(0, span->second + 1);  // up to and with the CR: the LF stays
    }
    for (const std::string_view kind : {"GGA", "GSA", "GSV"}) {
      if (const auto span = Find(kind)) text_.erase(0, span->second + 1);
    }
    removed_ = text_.size() != size_before;
    return taken;
  }
  bool Removed() const { return removed_; }
  const std::string& Text() const { return text_; }

  // Whether an accepted RMC goes to the clock check: not when its time field (the text
  // between the first comma and the next comma or star) is that of the accepted RMC before;
  // an empty field names no time, so it repeats none.
  bool Checks(const std::string& sentence) {
    const std::size_t comma = sentence.find(',');
    const std::string time =
        comma == std::string::npos
            ? ""
            : sentence.substr(comma + 1, sentence.find_first_of(",*", comma + 1) - comma - 1);
    const bool checks = time.empty() || time != last_time_;
    last_time_ = time;
    return checks;
  }

 private:
  // The first tag of `kind`, "$" and each talker in turn, searched from the start.
  std::optional<std::pair<std::size_t, std::size_t>> Find(std::string_view kind) const {
    std::size_t s = std::string::npos;
    for (const char* talker : {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "GI"}) {
      s = std::min(s, text_.find("$" + std::string(talker) + std::string(kind)));
    }
    if (s == std::string::npos) return std::nullopt;
    const std::size_t e = text_.find("\r\n", s);
    if (e == std::string::npos) return std::nullopt;
    return std::make_pair(s, e);
  }
  std::string text_;
  bool removed_ = false;
  std::optional<std::string> last_time_;
};

struct Run {
  std::vector<std::string> taken;  // Sentence of every RMC taken, in order
  std::string left;                // RxBuffer after the last cycle
};

// Feeds `stream` cut at `sizes` (cycled; 0 = all at once), checking every cycle against the
// model.
Run Feed(std::string_view stream, const std::vector<std::size_t>& sizes, bool visualizza) {
  RmcFix fix;
  gpsclock::FakeLocalClock clock;
  clock.Set(gpsclock::RealtimeInstant{std::chrono::seconds{1'700'000'000} +
                                      gpsclock::Duration{250'000'000}});
  CountingHooks hooks(visualizza);
  Receiver receiver(fix, clock, hooks);
  Model model;
  Run run;
  std::size_t at = 0;
  std::size_t turn = 0;
  while (at < stream.size()) {
    std::size_t n = sizes.empty() ? stream.size() : sizes[turn++ % sizes.size()];
    n = std::min(n, stream.size() - at);
    const std::string_view chunk = stream.substr(at, n);
    at += n;

    const int checks_before = hooks.checks;
    const int refreshes_before = hooks.refreshes;
    hooks.taken.clear();
    const CycleReport report = receiver.ReceiveCycle(chunk);
    const std::vector<std::string> expected = model.Cycle(chunk);

    Require(report.took_rmc == !expected.empty(), "took an RMC sentence the rules do not");
    Require(report.rmcs == static_cast<int>(expected.size()), "took another count of RMCs");
    Require(hooks.taken.size() == expected.size(), "RmcTaken did not run once per RMC");
    int checked = 0;
    int valid = 0;
    for (std::size_t i = 0; i < expected.size() && i < hooks.taken.size(); ++i) {
      Require(hooks.taken[i].first == expected[i], "Sentence is not the text cut out by the rules");
      run.taken.push_back(expected[i]);
      if (!hooks.taken[i].second) continue;
      ++valid;
      if (model.Checks(expected[i])) ++checked;
    }
    if (!expected.empty()) Require(fix.Sentence == expected.back(), "the fix is not the last RMC");
    Require(hooks.checks - checks_before == checked, "ClockCheck ran when it must not");
    Require(hooks.refreshes - refreshes_before == (visualizza ? valid : 0),
            "RefreshDisplay ran when it must not");
    // The same text is appended to both, so equal sizes and equal text after each removal
    // keep them equal; the text itself is compared only when something was removed.
    if (receiver.Buffer().size() != model.Text().size() ||
        (model.Removed() && receiver.Buffer().View() != model.Text())) {
      std::fprintf(stderr,
                   "after %zu bytes, RxBuffer holds %zu: '%.*s'\nthe rules leave %zu: '%s'\n", at,
                   receiver.Buffer().size(), static_cast<int>(receiver.Buffer().size()),
                   receiver.Buffer().View().data(), model.Text().size(), model.Text().c_str());
      Require(false, "RxBuffer differs from the rules");
    }
  }
  Require(receiver.Buffer().View() == model.Text(), "RxBuffer differs from the rules at the end");
  run.left = std::string(receiver.Buffer().View());
  return run;
}

// At most one CR LF completes in each chunk (a CR at the end of one chunk and the LF at the
// start of the next complete in the next).
bool OneEndPerChunk(std::string_view stream, const std::vector<std::size_t>& sizes) {
  std::size_t at = 0;
  std::size_t turn = 0;
  while (at < stream.size()) {
    std::size_t n = sizes.empty() ? stream.size() : sizes[turn++ % sizes.size()];
    n = std::min(n, stream.size() - at);
    int ends = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (stream[i] == '\n' && i > 0 && stream[i - 1] == '\r') ++ends;
    }
    if (ends > 1) return false;
    at += n;
  }
  return true;
}

void ShortStream(std::string_view stream, const std::vector<std::size_t>& sizes, bool visualizza) {
  const Run chunked = Feed(stream, sizes, visualizza);
  if (OneEndPerChunk(stream, sizes)) {
    const Run bytewise = Feed(stream, {1}, visualizza);
    Require(chunked.taken == bytewise.taken, "chunking changed the sentences taken");
    Require(chunked.left == bytewise.left, "chunking changed what the buffer keeps");
  }
}

void LongStream(std::string_view body, std::size_t extra, const std::vector<std::size_t>& sizes,
                bool visualizza) {
  std::string stream;
  while (stream.size() <= RxBuffer::kMaxSize + extra) stream.append(body);
  RmcFix fix;
  gpsclock::FakeLocalClock clock;
  CountingHooks hooks(visualizza);
  Receiver receiver(fix, clock, hooks);
  std::size_t turn = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min(sizes[turn++ % sizes.size()], stream.size() - at);
    receiver.ReceiveCycle(std::string_view(stream).substr(at, n));
    at += n;
    Require(receiver.Buffer().size() <= RxBuffer::kMaxSize, "RxBuffer beyond its bound");
  }
  // The CR LF in front ends whatever sentence the noise left open; then empty cycles take
  // what is still complete, one sentence of each kind per cycle.
  std::string last;
  bool last_ok = false;
  std::string chunk = "\r\n" + std::string(kValid) + "\r\n";
  for (int i = 0; i < 200'000; ++i) {
    const std::size_t size_before = receiver.Buffer().size() + chunk.size();
    const CycleReport report = receiver.ReceiveCycle(chunk);
    Require(receiver.Buffer().size() <= RxBuffer::kMaxSize, "RxBuffer beyond its bound");
    chunk.clear();
    if (report.took_rmc) {
      last = fix.Sentence;
      last_ok = fix.ChecksumOk;
    }
    if (!report.took_rmc && receiver.Buffer().size() >= size_before) break;
  }
  Require(last == kValid && last_ok, "a valid sentence after the noise was not decoded");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool visualizza = (data[0] & 1) != 0;
  // Long streams cost a hundred short ones: one input in 32.
  const bool long_mode = (data[0] & 0xF2) == 0xF2;
  std::size_t count = (data[0] >> 2) & 15;
  std::size_t at = 1;
  std::vector<std::size_t> sizes;
  for (; count > 0 && at < size; --count, ++at) {
    // Long streams go in the sizes a back end reads (up to 1024 bytes and more).
    sizes.push_back(long_mode ? (data[at] + 1u) * 16u : data[at] + 1u);
  }
  if (!long_mode) {
    ShortStream(std::string_view(reinterpret_cast<const char*>(data) + at, size - at), sizes,
                visualizza);
    return 0;
  }
  if (at >= size) return 0;
  // The body is repeated past the bound, by up to 16 kB more.
  const std::size_t body_size = size - at - 1;
  if (body_size == 0) return 0;
  const std::size_t extra = std::size_t{data[at]} * 64;
  if (sizes.empty()) sizes.push_back(1024);
  LongStream(std::string_view(reinterpret_cast<const char*>(data) + at + 1, body_size), extra,
             sizes, visualizza);
  return 0;
}
