// The participants' names of a recording, through the library's names calls.
#ifndef RECTOOL_PARTICIPANTNAMES_H
#define RECTOOL_PARTICIPANTNAMES_H

#include <map>
#include <string>

#include "recordtransfer/recordtransfer.h"

// What a names result code means, for messages.
const char* NameResultText(u16 rc);
// Parses "PORT=NAME" (PORT 0-15). False with *error when it is not one.
bool ParseNameArg(const std::string& text, u32* port, std::string* name, std::string* error);
// Names the ports of the recording tmpPath (its ".tmp" path). False when
// any name is refused (the others are kept), *error saying which and why.
bool SaveParticipantNames(const std::string& tmpPath, const std::map<u32, std::string>& names, std::string* error);
// The ports of the recording tmpPath that have a name.
std::map<u32, std::string> LoadParticipantNames(const std::string& tmpPath);

#endif  // RECTOOL_PARTICIPANTNAMES_H
