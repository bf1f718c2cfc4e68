/*
 * Builds the --record line for one port's command as a single JSON object, and appends such lines
 * to the shared record file. Optional facts appear in the line only when they are known. A record
 * that cannot be added raises the exit code instead of undoing the work.
 */
#include "Record.h"

#include <algorithm>

#include "Console.h"
#include "ExitCodes.h"
#include "Files.h"
#include "Json.h"
#include "Protocol.h"

namespace ulvane::cli {

namespace {

// Size, sha256 and crc32 are each left out when unknown; the CRC becomes eight upper-case hex
// digits, so 0x1A2B is written "00001A2B".
TJson Json(const TFileFacts& f) {
  TJson j;
  j.Add("path", f.path);
  if (f.size) j.Add("size", int64_t(*f.size));
  if (!f.sha256.empty()) j.Add("sha256", f.sha256);
  if (f.crc) j.Add("crc32", Format("%08X", *f.crc));
  return j;
}

TJson Json(const TNamed& n) {
  TJson j;
  j.Add("name", n.name);
  j.Add("version", n.version);
  return j;
}

TJson Json(const TPlace& p) {
  TJson j;
  j.Add("index", p.index);
  j.Add("name", p.name);
  return j;
}

}  // namespace

// Empty optional sections and steps are omitted, so the line for a job that stopped early still
// carries time, host, port, command, byte counts, result, exit and seconds.
std::string RecordLine(const TRecordFacts& f) {
  TJson j;
  j.Add("time", f.time);
  j.Add("host", f.host);
  j.Add("port", f.port);
  j.Add("command", f.command);
  if (f.iface) j.Add("interface", Json(*f.iface));
  if (f.agent) j.Add("agent", Json(*f.agent));
  if (f.device) j.Add("device", Json(*f.device));
  if (f.region) j.Add("region", Json(*f.region));
  if (!f.steps.empty()) j.Add("steps", f.steps);
  if (f.file) j.Add("file", Json(*f.file));
  if (f.readTo) j.Add("readTo", Json(*f.readTo));
  j.Add("bytesSent", int64_t(f.bytes.sent));
  j.Add("bytesSkipped", int64_t(f.bytes.skipped));
  j.Add("result", ExitName(f.exit));
  j.Add("exit", f.exit);
  j.Add("seconds", f.seconds, 3);
  return j.Text() + "\n";
}

int WriteRecord(const std::string& path, const std::string& lines, int code, const std::string& port,
                TConsole& console) {
  std::string reason;
  // std::max keeps a code already above kExitFile and raises any lower one, success included, to
  // kExitFile.
  if (AppendRecord(path, lines, reason)) return code;
  console.Error(port, "Cannot add to the record " + path + ": " + reason);
  return std::max(code, int(kExitFile));
}

}  // namespace ulvane::cli
