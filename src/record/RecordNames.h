// CRecordNames: the participants' names of one recording, by port. The record
// file knows ports only, so the names live beside it in a side file
// "<base>.names", where <base> is the record file's path without ".tmp" and
// without the "-k" of a piece split off by size ("rec.tmp", "rec-1.tmp" and
// "rec-2.tmp" share "rec.names").
//
// Side file format (UTF-8 text, lines end with '\n'):
//   recordtransfer-names 1
//   <port> <name>
//   ...
// <port> is 0-15 in decimal, one space, then the name up to the end of the
// line. A name is valid UTF-8 of 1..kMaxNameBytes bytes with no control
// character. Readers skip lines they cannot parse (logged) and keep the rest.
//
// Not thread-safe: one owner at a time.
#ifndef RT_RECORD_RECORDNAMES_H
#define RT_RECORD_RECORDNAMES_H

#include <string>

#include "recordtransfer/rt_types.h"

class CRecordNames {
 public:
  static constexpr u32 kMaxPorts = 16;
  static constexpr u32 kMaxNameBytes = 255;

  // Why a name is refused; kOk when it is accepted.
  enum class Check { kOk, kBadPort, kEmpty, kTooLong, kBadUtf8, kControlChar };
  static Check CheckName(u32 dwPort, const std::string& strName);
  // "<base>.names" of a record file path (UTF-8). Empty when the path does
  // not end in ".tmp".
  static std::string SideFileOf(const std::string& strRecordFile);

  // Sets (empty name: clears) the name of a port; anything but kOk leaves
  // the names unchanged.
  Check Set(u32 dwPort, const std::string& strName);
  // The port's name; empty when it has none or the port is out of range.
  const std::string& Get(u32 dwPort) const;
  bool Empty() const;

  // Reads the side file of strRecordFile. False when there is none or it
  // cannot be read (names then stay empty); bad lines are skipped and logged.
  bool Load(const std::string& strRecordFile);
  // Writes the side file of strRecordFile whole (through a temporary file
  // renamed over it, so a reader never sees half a file). False on failure.
  bool Save(const std::string& strRecordFile) const;

 private:
  std::string m_astrNames[kMaxPorts];
};

#endif  // RT_RECORD_RECORDNAMES_H
