// The console's line parser on arbitrary input lines.
#include <string>

#include "FuzzTarget.h"
#include "control/ConsoleLine.h"

RT_FUZZ_TARGET(console_line) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const TConsoleLine parsed = ParseConsoleLine(line);
  size_t total = parsed.name.size();
  for (size_t i = 0; i < parsed.args.size(); ++i) {
    total += parsed.args[i].size();
    (void)ConsoleArgNumber(parsed, i, 7);
  }
  (void)ConsoleArgNumber(parsed, parsed.args.size(), 7);
  // Words come from the line: they cannot hold more than it did.
  if (total > line.size()) __builtin_trap();
  return 0;
}
