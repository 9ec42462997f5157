#include "serial/line_speed.h"

#include <gtest/gtest.h>

#include <string>

#include "support/said.h"

namespace gpsclock {
namespace {

TEST(LineSpeed, OnlyTheSixSpeedsWrittenPlainlyCount) {
  struct Row {
    const char* text;
    std::optional<int> speed;
  };
  // "2400" and "230400" are well-formed numbers outside the set, while "09600" and "+9600" have
  // the right value in the wrong spelling.
  const Row rows[] = {
      {"4800", 4800},          {"9600", 9600},           {"19200", 19200},
      {"38400", 38400},        {"57600", 57600},         {"115200", 115200},
      {"", std::nullopt},      {"2400", std::nullopt},   {"230400", std::nullopt},
      {"09600", std::nullopt}, {" 9600", std::nullopt},  {"9600 ", std::nullopt},
      {"+9600", std::nullopt}, {"9600.0", std::nullopt}, {"abc", std::nullopt},
      {"-9600", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.text + "\"");
    EXPECT_EQ(ParseLineSpeed(row.text), row.speed);
    // Refused text becomes 0, which must have no termios speed either, so both functions have to
    // agree on every row.
    ASSERT_EQ(TermiosSpeed(row.speed.value_or(0)).has_value(), row.speed.has_value());
  }
  EXPECT_EQ(TermiosSpeed(38400), B38400);
  EXPECT_EQ(TermiosSpeed(115200), B115200);
  EXPECT_EQ(TermiosSpeed(4800), B4800);
}

TEST(LineSpeed, AnythingElseReadsAs9600WithOneLine) {
  testing::StartCapturingSaid();
  EXPECT_EQ(LineSpeedOrDefault("57600"), 57600);
  EXPECT_EQ(testing::TakeCapturedSaid(), "");
  testing::StartCapturingSaid();
  EXPECT_EQ(LineSpeedOrDefault("2400"), 9600);
  EXPECT_EQ(testing::TakeCapturedSaid(),
            "gpsclock: TSpeed \"2400\" is no line speed (4800, 9600, 19200, 38400, 57600 or "
            "115200): using 9600\n");
}

}  // namespace
}  // namespace gpsclock
