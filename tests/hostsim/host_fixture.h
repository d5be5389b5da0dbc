// A test fixture that loads one simulated host module in a fresh working directory and binds
// the frame's host table to it, so cases call the host as a plug-in does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frame/host_api.h"
#include "hostsim/runner/loader.h"

namespace hostsim_test {

class HostTest : public testing::Test {
protected:
  void SetUp() override {
    host_ = std::make_unique<hostsim::HostModule>(hostsim::builtHostPath("Sylvane.exe"));
    ASSERT_TRUE(host_->loaded()) << host_->error();
    ASSERT_TRUE(frame::bindHostFunctions(frame::kModernBinding));
  }

  hostsim::HostControl& control() { return host_->control(); }

  frame::HostApi& api() { return frame::hostApi; }

  // Every violation so far, one per line, for failure messages.
  std::string violationText() {
    std::string text;
    for (const std::string& violation : control().violations()) {
      text += violation + "\n";
    }
    return text;
  }

  hostsim::ScopedTempWorkDir workDir_;
  std::unique_ptr<hostsim::HostModule> host_;
};

} // namespace hostsim_test
