// Checks on the interface behind a port, for tests that drive it.
#pragma once

#include <gtest/gtest.h>

#include "DevicePort.h"
#include "Protocol.h"

namespace ulvane::test {

// Whether the interface answers on port from its application firmware, at
// version major.minor.
inline ::testing::AssertionResult RunsApplication(TDevicePort& port, int major, int minor) {
  if (!port.GetMode()) return ::testing::AssertionFailure() << "GetMode: " << port.StatusText();
  if (port.Mode() != kModeApplication) return ::testing::AssertionFailure() << "mode " << int(port.Mode());
  if (!port.GetVersion()) return ::testing::AssertionFailure() << "GetVersion: " << port.StatusText();
  if (port.VersionMajor() != major || port.VersionMinor() != minor)
    return ::testing::AssertionFailure() << "version " << int(port.VersionMajor()) << '.' << int(port.VersionMinor());
  return ::testing::AssertionSuccess();
}

}  // namespace ulvane::test
