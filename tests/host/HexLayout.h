// The hand-written golden record files of the host tests.
#ifndef TESTS_HOST_HEXLAYOUT_H
#define TESTS_HOST_HEXLAYOUT_H

#include <fstream>
#include <sstream>
#include <string>

// Parses a hand-written layout (hex bytes, "zero:N", '#' comments).
inline std::string ParseHexLayout(const std::string& path) {
  std::ifstream in(path);
  std::string line, bytes;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      if (w.rfind("zero:", 0) == 0) {
        bytes.append(std::stoul(w.substr(5)), '\0');
      } else {
        bytes.push_back(static_cast<char>(std::stoul(w, nullptr, 16)));
      }
    }
  }
  return bytes;
}

#endif  // TESTS_HOST_HEXLAYOUT_H
