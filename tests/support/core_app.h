// A Qt core application for a whole test program whose tests run the pipeline without a
// window (timers, the serial sources): made before the first test, gone after the last.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>

namespace gpsclock::testing {

class CoreAppEnvironment : public ::testing::Environment {
 public:
  explicit CoreAppEnvironment(std::string name) : name_(std::move(name)) {}
  void SetUp() override {
    argv_[0] = name_.data();
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QCoreApplication> app_;  // last: it goes before what it was given
};

}  // namespace gpsclock::testing
