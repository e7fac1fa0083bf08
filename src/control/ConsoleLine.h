// Parsing of one console input line: a command name and its arguments.
#ifndef RT_CONTROL_CONSOLELINE_H
#define RT_CONTROL_CONSOLELINE_H

#include <string>
#include <vector>

struct TConsoleLine {
  std::string name;               // empty for a blank line
  std::vector<std::string> args;  // unquoted words
};

// Splits a line into words at blanks; "double quotes" keep blanks inside a
// word; a trailing '\r' is ignored; control bytes are dropped; the name may
// carry call syntax as typed on the original console, "ptport(3, 1)".
TConsoleLine ParseConsoleLine(const std::string& line);

// Numeric argument i (decimal or 0x hex); `fallback` when absent or not a number.
unsigned long ConsoleArgNumber(const TConsoleLine& line, size_t i, unsigned long fallback);

#endif  // RT_CONTROL_CONSOLELINE_H
