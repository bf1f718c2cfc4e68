// One command on one interface: the port opened, the interface identified,
// the target connected, the operation run and its result reported, with an
// exit code for the class of whatever went wrong. Several of these run at
// once in threads of their own, one per port.
#pragma once

#include <string>
#include <vector>

#include "Arguments.h"
#include "Console.h"
#include "ImageFiles.h"
#include "Record.h"

namespace ulvane::cli {

struct TPortTarget {
  std::string label;  // COM3, or a name for a device path without a number
  int number = 0;     // 0 for a device path the settings do not know
  std::string path;   // empty when no device is assigned to the number
};

// What every port's job shares, read before any port is touched.
struct TJobInputs {
  const TArguments* args = nullptr;
  TPassword password = kBuiltInPassword;
  std::vector<uint8_t> agent;   // target commands
  TImageFormat format = TImageFormat::Binary;  // of FILE, or of backup's files
  TImageFormat readToFormat = TImageFormat::Binary;  // of program's --read-to
  std::vector<uint8_t> image;   // write, verify, program: a raw FILE's bytes
  TImageRecords records;        // write, verify, program: a text FILE's records
  TBaseTable bases;             // the window's, for text files
  std::vector<uint8_t> update;  // update
  std::string updateName;
  bool several = false;
  std::string host;          // --record: this computer's name
  TFileFacts imageFile;      // write, verify, program: FILE as read; the CRC-32 of a raw one
};

struct TJobResult {
  int exit = 0;
  double seconds = 0;
};

// Runs the job and, with --record, adds its lines to the record.
TJobResult RunPortJob(const TJobInputs& inputs, const TPortTarget& target, TConsole& console);

// The record's line for a port whose job never began: the run failed with
// code before any port was touched. time: when the run began.
std::string EarlyRecordLine(const TJobInputs& inputs, const TPortTarget& target, const std::string& time, int code);

// Where read and backup put their results on this port.
std::string OutputPath(const TJobInputs& inputs, const TPortTarget& target);
// Where program's read step saves on this port.
std::string ReadToPath(const TJobInputs& inputs, const TPortTarget& target);

}  // namespace ulvane::cli
