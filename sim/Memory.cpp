/*
 * Models each target memory region as a byte buffer that stays empty while the region is erased
 * and untouched, with every change optionally written through to a file in the state folder. The
 * constructor loads a file of exactly the region's size or rewrites it from the current contents.
 * Write applies the flash rule to the whole block before copying and storing anything. Read,
 * FirstDifference and FirstNonBlank treat an empty buffer as all 0xFF. With a state folder the
 * buffer is allocated at construction and Erase keeps it, so only memory-only regions ever fall
 * back to the empty state.
 */
#include "Memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "Protocol.h"

namespace ulvane::sim {

// Fields follow TRegionSpec: name, flags, size, read chunk, write chunk, kind, locked at start,
// file name. Only the data flash starts locked.
std::vector<TDeviceSpec> DefaultCatalogue() {
  const uint32_t rw = capRead | capWrite;
  return {
      {"MCU internal memory",
       {
           {"Program flash", rw | capErase, 2 * 1024 * 1024, 1024, 256, TMemoryKind::Flash, false,
            "mcu-program-flash.bin"},
           {"Shadow block", rw | capErase | capShadow, 1024, 512, 256, TMemoryKind::Flash, false,
            "mcu-shadow-block.bin"},
           {"Data flash", rw | capErase | capUnlock, 64 * 1024, 512, 512, TMemoryKind::Flash, true,
            "mcu-data-flash.bin"},
       }},
      {"SPI EEPROM",
       {
           {"EEPROM", rw, 32 * 1024, 256, 64, TMemoryKind::Eeprom, false, "spi-eeprom.bin"},
       }},
  };
}

TRegionMemory::TRegionMemory(const TRegionSpec& spec, const std::string& stateDir)
    : locked(spec.lockedAtStart), spec_(spec) {
  if (stateDir.empty()) return;
  // The buffer starts erased, so bytes a short read does not reach stay 0xFF.
  Back();
  path_ = stateDir + "/" + spec_.fileName;
  std::error_code ec;
  // A missing file sets ec, so any error or a wrong size leads to recreating the file.
  if (std::filesystem::file_size(path_, ec) == spec_.size && !ec) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      size_t done = 0;
      while (done < data_.size()) {
        const ssize_t n = ::read(fd, &data_[done], data_.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
      // Only a read of every byte counts as loaded from the state folder.
      fromState_ = done == data_.size();
      if (fromState_) return;
    }
  }
  // The whole current buffer is written back: erased, or what a partial read left.
  Store(0, spec_.size);
}

void TRegionMemory::Back() {
  if (data_.empty()) data_.assign(spec_.size, 0xFF);
}

std::vector<uint8_t> TRegionMemory::Read(uint32_t offset, uint32_t length) const {
  // No range check here; callers must use InRange first.
  if (data_.empty()) return std::vector<uint8_t>(length, 0xFF);
  return std::vector<uint8_t>(data_.begin() + offset, data_.begin() + offset + length);
}

bool TRegionMemory::InRange(uint32_t offset, uint32_t length) const {
  // Comparing length with size - offset avoids overflowing offset + length; with size 1024 and
  // offset 1000, length 24 passes and 25 fails. A zero length fails too.
  return length > 0 && offset < spec_.size && length <= spec_.size - offset;
}

void TRegionMemory::Erase() {
  // Memory-only regions free the buffer and return to the empty, erased state.
  if (path_.empty()) {
    data_.clear();
    data_.shrink_to_fit();
    return;
  }
  std::memset(data_.data(), 0xFF, data_.size());
  Store(0, spec_.size);
}

namespace {

bool Erased(const uint8_t* p, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

}  // namespace

void TRegionMemory::Factory(uint32_t offset, const uint8_t* bytes, uint32_t length) {
  data_.assign(spec_.size, 0xFF);
  std::memcpy(&data_[offset], bytes, length);
  Store(0, spec_.size);
}

uint8_t TRegionMemory::Write(uint32_t offset, const uint8_t* data, uint32_t length, TFlashRule rule) {
  Back();
  // Ecc applies only to erasable flash: offset 4 gives BadParameter, and any 8-byte word not
  // wholly 0xFF gives DeviceWriteError. Every check runs before the copy, so a refused block
  // changes nothing.
  if (spec_.kind == TMemoryKind::Flash && rule == TFlashRule::Ecc && (spec_.flags & capErase)) {
    if (offset % kEccWordSize != 0 || length % kEccWordSize != 0) return St::BadParameter;
    for (uint32_t i = 0; i < length; i += kEccWordSize)
      if (!Erased(&data_[offset + i], kEccWordSize)) return St::DeviceWriteError;
  } else if (spec_.kind == TMemoryKind::Flash) {
    // A byte takes new data only when no cleared bit would be set again: 0xF0 takes 0x30 but
    // refuses 0x0F.
    for (uint32_t i = 0; i < length; ++i)
      if ((data_[offset + i] & data[i]) != data[i]) return St::DeviceWriteError;
  }
  std::memcpy(&data_[offset], data, length);
  Store(offset, length);
  return St::OK;
}

int64_t TRegionMemory::FirstDifference(uint32_t offset, const uint8_t* data, uint32_t length) const {
  for (uint32_t i = 0; i < length; ++i)
    if ((data_.empty() ? 0xFF : data_[offset + i]) != data[i]) return int64_t(offset) + i;
  return -1;
}

int64_t TRegionMemory::FirstNonBlank(uint32_t offset, uint32_t length) const {
  // An empty buffer is all 0xFF, so nothing is non-blank.
  if (data_.empty()) return -1;
  for (uint32_t i = 0; i < length; ++i)
    if (data_[offset + i] != 0xFF) return int64_t(offset) + i;
  return -1;
}

void TRegionMemory::Clear(uint32_t offset) {
  Back();
  data_[offset] = 0x00;
  Store(offset, 1);
}

void TRegionMemory::Store(uint32_t offset, uint32_t length) {
  if (path_.empty()) return;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Keep the file at the region's size even when only a block changes.
  if (::ftruncate(fd, spec_.size) == 0) {
    size_t done = 0;
    // pwrite may write less than asked; the loop continues from where it stopped and gives up on
    // an error.
    while (done < length) {
      const ssize_t n = ::pwrite(fd, &data_[offset + done], length - done, off_t(offset + done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace ulvane::sim
