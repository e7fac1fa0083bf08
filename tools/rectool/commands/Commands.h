// The rectool commands. Each returns the process exit code.
#ifndef RECTOOL_COMMANDS_H
#define RECTOOL_COMMANDS_H

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int CmdDemo(const Args& args);
int CmdRecord(const Args& args);
int CmdTransfer(const Args& args);
int CmdInspect(const Args& args);
int CmdAnalyze(const Args& args);
int CmdLayouts(const Args& args);
int CmdSubmit(const Args& args);
int CmdWorker(const Args& args);
int CmdJobs(const Args& args);
int CmdListen(const Args& args);

#endif  // RECTOOL_COMMANDS_H
