/*
 * Lists the COM ports Windows reports as present and maps them to port numbers, which here are the
 * COM numbers themselves. PresentPorts walks the Setup API's "Ports" class and reads, for each
 * device, its friendly name and the "PortName" value of its device registry key, yielding the
 * friendly name with the path "\\.\COMn". ListPorts and KnownPortNumber parse the number back out
 * of such paths with the PortName helpers and never touch the settings. PortDevicePath builds the
 * path back from the number.
 */
#include "PortList.h"

#include <windows.h>
#include <setupapi.h>

#include <QSettings>
#include <vector>

#include "PortName.h"

namespace ulvane {

std::vector<TPresentPort> PresentPorts() {
  std::vector<TPresentPort> ports;
  GUID guid;
  DWORD guids = 0;
  // The class name is resolved into a single GUID; a failure or no GUID at all gives an empty
  // list.
  if (!SetupDiClassGuidsFromNameA("Ports", &guid, 1, &guids) || guids == 0) return ports;
  const HDEVINFO devices = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    DWORD size = 0;
    // This first call passes no buffer and only learns the size; a device without a friendly name
    // reports 0 and is skipped.
    SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr, nullptr, 0, &size);
    if (size == 0) continue;
    // One byte more than asked for stays zero, since only size bytes are filled, so the name is
    // terminated for fromLocal8Bit even if the stored value is not.
    std::vector<BYTE> friendly(size + 1, 0);
    if (!SetupDiGetDeviceRegistryPropertyA(devices, &device, SPDRP_FRIENDLYNAME, nullptr, friendly.data(), size,
                                           nullptr))
      continue;
    const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    DWORD longestValue = 0;
    std::vector<BYTE> name;
    DWORD type = 0;
    DWORD nameSize = 0;
    // The longest value length of the key sizes the buffer into which PortName is read.
    bool named = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &longestValue, nullptr, nullptr) == ERROR_SUCCESS;
    if (named) {
      name.assign(longestValue + 1, 0);
      nameSize = longestValue;
      named = RegQueryValueExA(key, "PortName", nullptr, &type, name.data(), &nameSize) == ERROR_SUCCESS &&
              type == REG_SZ;
    }
    RegCloseKey(key);
    if (!named) continue;
    // A REG_SZ may come without its terminating zero.
    const std::string portName(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), nameSize));
    // Any name that is not "COM" followed by a positive number gives 0, and that device is left
    // out.
    const int n = ComNumberOf(portName);
    if (n > 0)
      ports.push_back({QString::fromLocal8Bit(reinterpret_cast<const char*>(friendly.data())),
                       QString::fromStdString(ComDevicePath(n))});
  }
  SetupDiDestroyDeviceInfoList(devices);
  return ports;
}

// The settings are not used: "\\.\COM7" gives 7, and a path that names no COM port is dropped.
std::vector<TListedPort> ListPorts(QSettings&, const std::vector<TPresentPort>& present) {
  std::vector<TListedPort> ports;
  for (const TPresentPort& p : present)
    if (const int n = ComNumberOfDevice(p.path.toStdString()); n > 0) ports.push_back({n, p.description, p.path});
  return ports;
}

// "COM7", "com7" and "\\.\COM7" all give 7; anything else gives 0.
int KnownPortNumber(QSettings&, const QString& path) { return ComNumberOfDevice(path.toStdString()); }

// Gives an empty string for n of 0 or below.
std::string PortDevicePath(int n) { return ComDevicePath(n); }

}  // namespace ulvane
