// The receive cycle held against bad input: sentences longer than the buffer, tens of
// megabytes of noise, every byte value, both cases of checksum digits and number fields
// the decoder cannot read. The buffer stays within its bound, memory stays flat, and valid
// sentences after the noise are still taken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "clock/fake_clock.h"
#include "receive/receive_cycle.h"
#include "support/nmea_sentence.h"
#include "support/noise.h"
#include "support/test_env.h"

namespace gpsclock {
namespace {

const std::string kCrLf = "\r\n";

// The checksum the decoder expects: the XOR of the body upper-cased (ASCII a-z only).
constexpr testing::SentenceStyle kAsRead{.sum_upper_cased = true};

std::string Nmea(std::string_view body, testing::SentenceStyle style = kAsRead) {
  return testing::NmeaSentence(body, style);
}

const std::string kRmcBody = "GPRMC,094512,A,4548.200,N,00911.700,E,012.5,271.3,150608,002.4,E";

// Records every fix the clock check is handed.
struct RecordingHooks : CycleHooks {
  const RmcFix* fix = nullptr;
  std::vector<std::string> checked;  // GpsTime of each

  bool ClockCheck(const ClockSample&) override {
    checked.push_back(fix->GpsTime);
    return true;
  }
  bool CVisualizza() const override { return false; }
  void RefreshDisplay() override {}
};

class BadInputTest : public ::testing::Test {
 protected:
  BadInputTest() {
    testing::PinZone("CET-1");
    hooks_.fix = &fix_;
    clock_.SetLocal(2026, 12, 22, 10, 45, 12);
  }

  // Feeds `input` in chunks of `chunk`, checking the bound after every cycle.
  void Feed(std::string_view input, std::size_t chunk) {
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      receiver_->ReceiveCycle(input.substr(at, chunk));
      ASSERT_LE(receiver_->Buffer().size(), RxBuffer::kMaxSize) << "after byte " << at;
    }
  }
  // Runs empty cycles until nothing more is taken.
  void Drain() {
    while (receiver_->ReceiveCycle("").TookAnything()) {
    }
  }
  std::string Buffer() const { return std::string(receiver_->Buffer().View()); }
  // A receiver that has seen no RMC yet, for rows that send the same time again and count
  // the clock checks (a repeated time is not checked twice).
  void NewReceiver() { receiver_.emplace(fix_, clock_, hooks_); }

  RmcFix fix_;
  FakeLocalClock clock_;
  RecordingHooks hooks_;
  std::optional<Receiver> receiver_{std::in_place, fix_, clock_, hooks_};
};

// The process's resident set, from the kernel's page counts.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Sentences of 100,000 characters cannot fit in the buffer: the bound pushes out their tag,
// and the sentence right after them is taken as usual.
TEST_F(BadInputTest, SentencesLongerThanTheBuffer) {
  const std::string digits(100'000 - 10, '7');
  struct Row {
    const char* name;
    std::string sentence;
    std::size_t chunk;
  };
  const Row rows[] = {
      {"RMC, 1,024-byte chunks", Nmea("GPRMC," + digits), 1024},
      {"RMC, one chunk", Nmea("GPRMC," + digits), 1 << 20},
      {"GGA, 1,024-byte chunks", Nmea("GPGGA," + digits), 1024},
      {"RMC of 100,000 commas", Nmea("GPRMC" + std::string(100'000 - 9, ',')), 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(row.sentence.size(), 100'000u);
    RmcFix fix;
    RecordingHooks hooks;
    hooks.fix = &fix;
    Receiver receiver(fix, clock_, hooks);
    const std::string input = row.sentence + kCrLf + Nmea(kRmcBody) + kCrLf;
    for (std::size_t at = 0; at < input.size(); at += row.chunk) {
      receiver.ReceiveCycle(std::string_view(input).substr(at, row.chunk));
      ASSERT_LE(receiver.Buffer().size(), RxBuffer::kMaxSize);
    }
    while (receiver.ReceiveCycle("").TookAnything()) {
    }
    EXPECT_EQ(hooks.checked, std::vector<std::string>{"09:45:12"});
    EXPECT_EQ(fix.Sentence, Nmea(kRmcBody));
    EXPECT_EQ(receiver.Buffer().View(), "\n");
  }
}

// 50 MB of random bytes (fixed seed) strewn with "$", tag fragments, CRs, LFs and NULs, in
// 1,024-byte chunks: the buffer stays within its bound after every cycle, the resident set
// does not grow with the input, and the sentences after the noise are all taken.
TEST_F(BadInputTest, FiftyMegabytesOfNoiseThenValidSentences) {
  constexpr std::size_t kTotal = 50u << 20;
  constexpr std::size_t kChunk = 1024;
  constexpr std::size_t kWarmUp = 1u << 20;
  testing::NoiseSource noise;

  std::size_t fed = 0;
  std::size_t resident_before = 0;
  while (fed < kTotal) {
    if (fed == kWarmUp) resident_before = ResidentBytes();
    const std::string chunk = noise.Next(kChunk);
    receiver_->ReceiveCycle(chunk);
    fed += chunk.size();
    ASSERT_LE(receiver_->Buffer().size(), RxBuffer::kMaxSize) << "after byte " << fed;
  }
  const std::size_t resident_after = ResidentBytes();
  const std::size_t accepted_in_noise = hooks_.checked.size();
  RecordProperty("bytes_fed", std::to_string(fed));
  RecordProperty("rss_before_kb", std::to_string(resident_before / 1024));
  RecordProperty("rss_after_kb", std::to_string(resident_after / 1024));
  RecordProperty("accepted_in_noise", std::to_string(accepted_in_noise));
  EXPECT_EQ(fed, kTotal);
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer freed blocks sit in its quarantine, so the figure says nothing.
  constexpr std::size_t kMaxGrowth = 8u << 20;
  EXPECT_LT(resident_after, resident_before + kMaxGrowth)
      << "resident set grew from " << resident_before << " to " << resident_after << " bytes";
#endif

  // A CR LF closes whatever tag the noise left open; what is left complete is taken.
  receiver_->ReceiveCycle(kCrLf);
  Drain();
  hooks_.checked.clear();
  const std::vector<std::string> times = {"10:00:00", "10:00:01", "10:00:02"};
  for (const char* t : {"100000", "100001", "100002"}) {
    const std::string rmc =
        Nmea(std::string("GPRMC,") + t + ",A,4548.200,N,00911.700,E,,,221226,,");
    Feed(rmc + kCrLf + Nmea("GPGGA,1,2") + kCrLf, kChunk);
  }
  Drain();
  EXPECT_EQ(hooks_.checked, times);
  EXPECT_EQ(fix_.DateText, "22.12.26");
  EXPECT_EQ(Buffer(), "\n");
}

// Checksum digits in upper and in lower case are both read.
TEST_F(BadInputTest, ChecksumDigitsInEitherCase) {
  // A sentence whose checksum has a letter in both digits, 0x6F, made so by two characters
  // of an element the decoder does not read.
  std::string body;
  for (char a = '!'; a <= 'Z' && body.empty(); ++a) {
    for (const std::string& tail : {std::string(1, a), std::string(1, a) + a + a}) {
      const std::string candidate = kRmcBody + "," + tail;
      if (a != '*' && testing::BodySum(candidate, kAsRead) == 0x6F) {
        body = candidate;
        break;
      }
    }
  }
  ASSERT_FALSE(body.empty());
  for (const bool lower : {false, true}) {
    SCOPED_TRACE(lower ? "lower-case digits" : "upper-case digits");
    const std::string sentence = Nmea(body, {.sum_upper_cased = true, .lower_hex = lower});
    ASSERT_NE(sentence.find(lower ? "*6f" : "*6F"), std::string::npos) << sentence;
    fix_ = RmcFix{};
    hooks_.checked.clear();
    NewReceiver();
    Feed(sentence + kCrLf, 1024);
    EXPECT_TRUE(fix_.ChecksumOk);
    EXPECT_EQ(hooks_.checked.size(), 1u);
    EXPECT_EQ(fix_.DateText, "15.06.08");
  }
}

// Signs, exponents and extra points in a number field: that field's step fails and the field
// keeps its value, the checksum is still right, the other fields are read.
TEST_F(BadInputTest, NumberFieldsWithSignsExponentsAndSeveralPoints) {
  struct Field {
    const char* name;
    std::size_t element;  // 1-based, element 1 is the address
    double RmcFix::*member;
  };
  const Field fields[] = {{"latitude", 4, &RmcFix::Latitude},
                          {"longitude", 6, &RmcFix::Longitude},
                          {"speed", 8, &RmcFix::Speed},
                          {"course", 9, &RmcFix::Course},
                          {"magnetic variation", 11, &RmcFix::MagDec}};
  const char* const forms[] = {"-4548.200", "+4548.200", "4548.2e1",  "4548.2E1",
                               "4548.2E+1", "45.48.200", "4548..200", "1e5",
                               "-0",        "+.5",       "1.2.3",     "..5"};
  std::vector<std::string> elements = {"GPRMC", "094512", "A",     "4548.200", "N",     "00911.700",
                                       "E",     "012.5",  "271.3", "150608",   "002.4", "E"};
  Feed(Nmea(kRmcBody) + kCrLf, 1024);
  ASSERT_TRUE(fix_.ChecksumOk);
  const RmcFix good = fix_;
  for (const Field& field : fields) {
    for (const char* form : forms) {
      SCOPED_TRACE(std::string(field.name) + " '" + form + "'");
      std::vector<std::string> e = elements;
      e[field.element - 1] = form;
      e[1] = "101112";
      e[9] = "221226";
      std::string body = e[0];
      for (std::size_t i = 1; i < e.size(); ++i) body += "," + e[i];
      fix_ = good;
      hooks_.checked.clear();
      NewReceiver();
      Feed(Nmea(body) + kCrLf, 1024);
      EXPECT_TRUE(fix_.ChecksumOk);
      EXPECT_EQ(hooks_.checked, std::vector<std::string>{"10:11:12"});
      EXPECT_EQ(fix_.*field.member, good.*field.member);
      EXPECT_EQ(fix_.DateText, "22.12.26");
    }
  }
}

// Any byte in an element the decoder does not read leaves the sentence valid, except "*",
// which ends the checksum body early.
TEST_F(BadInputTest, EveryByteValueInASentenceBody) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const std::string body = kRmcBody + "," + std::string(1, static_cast<char>(b));
    fix_.ChecksumOk = false;
    hooks_.checked.clear();
    NewReceiver();
    Feed(Nmea(body) + kCrLf, 1024);
    EXPECT_EQ(fix_.Sentence, Nmea(body));
    EXPECT_EQ(fix_.ChecksumOk, b != '*');
    EXPECT_EQ(hooks_.checked.size(), b != '*' ? 1u : 0u);
    EXPECT_EQ(Buffer(), "\n");
  }
  // All of them at once, "*" left out; 10 comes before 13, so no CR LF forms.
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '*') all.push_back(static_cast<char>(b));
  }
  hooks_.checked.clear();
  NewReceiver();
  Feed(Nmea(kRmcBody + "," + all) + kCrLf, 1024);
  EXPECT_TRUE(fix_.ChecksumOk);
  EXPECT_EQ(hooks_.checked, std::vector<std::string>{"09:45:12"});
  EXPECT_EQ(fix_.LonHemisphere, "E");
}

}  // namespace
}  // namespace gpsclock
