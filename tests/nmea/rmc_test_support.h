// Nmea-room test support: one list of the fix's decoded fields to compare, so a field added
// to RmcFix is compared everywhere at once.
#pragma once

#include <gtest/gtest.h>

#include "nmea/rmc.h"

namespace gpsclock::testing {

// Every field but ChecksumOk, which a rejected sentence is the only one to change.
inline void ExpectFieldsEqual(const RmcFix& a, const RmcFix& b) {
  EXPECT_EQ(a.Sentence, b.Sentence);
  EXPECT_EQ(a.GpsTime, b.GpsTime);
  EXPECT_EQ(a.RecWarn, b.RecWarn);
  EXPECT_EQ(a.Latitude, b.Latitude);
  EXPECT_EQ(a.LatHemisphere, b.LatHemisphere);
  EXPECT_EQ(a.Longitude, b.Longitude);
  EXPECT_EQ(a.LonHemisphere, b.LonHemisphere);
  EXPECT_EQ(a.Speed, b.Speed);
  EXPECT_EQ(a.Course, b.Course);
  EXPECT_EQ(a.DateText, b.DateText);
  EXPECT_EQ(a.MagDec, b.MagDec);
}

inline void ExpectSameFix(const RmcFix& a, const RmcFix& b) {
  EXPECT_EQ(a.ChecksumOk, b.ChecksumOk);
  ExpectFieldsEqual(a, b);
}

}  // namespace gpsclock::testing
