// Runs the tools as a person would from a shell, for the tool tests.
#ifndef TESTS_TOOLS_TOOLSHELL_H
#define TESTS_TOOLS_TOOLSHELL_H

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct ShellRun {
  int code;
  std::string out;  // standard output and error together
};

inline ShellRun Sh(const std::string& cmd) {
  ShellRun r{-1, ""};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string Rectool() { return std::string(RT_BIN_DIR) + "/rectool"; }

inline bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// ffprobe's value of one entry, e.g. Probe(f, "v:0", "stream=width").
inline std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
  ShellRun r = Sh("ffprobe -v error -select_streams " + stream + " -show_entries " + entry + " -of csv=p=0 '" + file + "'");
  while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ',')) r.out.pop_back();
  return r.out;
}

// ffmpeg's EBU R128 integrated loudness (LUFS) of a file's audio, from
// `fromSeconds` on.
inline double IntegratedLufs(const std::string& file, const std::string& fromSeconds = "0") {
  const std::string out =
      Sh("ffmpeg -hide_banner -nostats -ss " + fromSeconds + " -i '" + file + "' -af ebur128 -f null -").out;
  const size_t at = out.rfind("I:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 2);
}

#endif  // TESTS_TOOLS_TOOLSHELL_H
