// Help texts of the rectool commands. Each command file registers its own
// text with a CommandHelpEntry at namespace scope, so a new command brings
// its help without touching main.cpp.
#ifndef RECTOOL_COMMANDHELP_H
#define RECTOOL_COMMANDHELP_H

#include <cstdio>
#include <string>

#include "commands/Commands.h"

class CommandHelpEntry {
 public:
  // name and text are string literals; text is the whole help, usage line
  // first, ending in a newline.
  CommandHelpEntry(const char* name, const char* text);
};

// The text registered for a command, or null.
const char* FindCommandHelp(const std::string& name);

// Every registered text, by command name, each under a "rectool COMMAND" heading
// line (for the manual page).
void PrintAllCommandHelp(FILE* out);

// Whether the arguments ask for help: -h or --help among them.
bool WantsHelp(const Args& args);

// The exit codes every command keeps to.
void PrintExitCodes(FILE* out);

// "rectool 1.0.0" with the version of the library actually loaded.
void PrintVersion(FILE* out);

#endif  // RECTOOL_COMMANDHELP_H
