// What a run of device operations does to the target's shadow record, told
// before and after it runs. The target's boot code reads the record only at
// power-up, so a mistake shows at the next connection, when the flash may
// already be out of reach: a record whose serial boot control word is not
// 0x55AA, or an erased one, leaves the flash disabled in serial boot and
// lets only the public password in; an open record with another password
// turns the next connection's password into that one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Protocol.h"

namespace ulvane {

// What to warn of, and have confirmed, before steps (action codes in the
// order they run) start on region, whose data the buffer holds: what the
// record will hold, what follows and the way back. Empty when the record
// they leave in the region keeps serial boot open. Only Write and Erase
// change the record; the last of them decides what it holds. buffer is read
// only when that is a Write; without one it may be null, with bufferSize
// the region's size. Both front ends ask this before anything is sent.
std::string ShadowLockWarning(const std::vector<uint8_t>& steps, const RegionRecord& region, const uint8_t* buffer,
                               uint32_t bufferSize);

// The log line after a Write on region that moved doneBytes from its start:
// when the record has been written, keeps serial boot open and carries
// another password than the one connected with, the password the next
// connection after a power-up needs; empty otherwise.
std::string ShadowPasswordLine(const RegionRecord& region, const uint8_t* buffer, uint32_t bufferSize,
                               uint32_t doneBytes, const TPassword& connected);

}  // namespace ulvane
