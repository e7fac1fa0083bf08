/*
 * Keeps a map from command name to help text that CommandHelpEntry objects fill during static
 * initialisation, and prints from it: one command's text, all texts in name order, the exit codes
 * and the versions. The map is a function-local static, so it exists before any entry constructor
 * runs, whatever order the command files initialise in.
 */
#include "commands/CommandHelp.h"

#include <map>

#include "recordtransfer/rt_version.h"

namespace {

// Filled during static initialisation by the command files; read-only after.
std::map<std::string, const char*>& Registry() {
  static std::map<std::string, const char*> registry;
  return registry;
}

}  // namespace

// A second entry with the same name replaces the first.
CommandHelpEntry::CommandHelpEntry(const char* name, const char* text) { Registry()[name] = text; }

const char* FindCommandHelp(const std::string& name) {
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}

void PrintAllCommandHelp(FILE* out) {
  for (const auto& kv : Registry()) std::fprintf(out, "\nrectool %s:\n\n%s", kv.first.c_str(), kv.second);
}

bool WantsHelp(const Args& args) {
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") return true;
  return false;
}

void PrintExitCodes(FILE* out) {
  std::fprintf(out,
      "\n"
      "rectool COMMAND --help shows one command's help; rectool --version the versions.\n"
      "Exit codes: 0 success; 1 the command failed (a file could not be read or written,\n"
      "a transfer ended with an error id, interrupted); 2 the command line is wrong.\n");
}

void PrintVersion(FILE* out) {
  std::fprintf(out, "rectool %s (librecordtransfer %s)\n", RECORDTRANSFER_VERSION_STRING, RecordTransferVersion());
}
