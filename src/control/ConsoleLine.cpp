/*
 * Splits a console line into a command name and argument words, and reads an argument as an
 * unsigned number with a fallback.
 */
#include "control/ConsoleLine.h"

#include <cstdlib>

TConsoleLine ParseConsoleLine(const std::string& line) {
  TConsoleLine out;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char ch : line) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Tab is kept because it separates words; every other control byte, '\r' included, is dropped.
    if (c < 0x20 && c != '\t') continue;  // control bytes carry nothing
    bool separator = !quoted && (c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',');
    // Quotes are never kept; marking in_word makes "" an empty argument. "ptport(3, 1)" gives name
    // "ptport" and arguments "3" and "1".
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
      continue;
    }
    if (separator) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    word += ch;
    in_word = true;
  }
  if (in_word) words.push_back(word);
  if (words.empty()) return out;
  out.name = words[0];
  out.args.assign(words.begin() + 1, words.end());
  return out;
}

unsigned long ConsoleArgNumber(const TConsoleLine& line, size_t i, unsigned long fallback) {
  if (i >= line.args.size() || line.args[i].empty()) return fallback;
  const char* s = line.args[i].c_str();
  char* end = nullptr;
  // Base 0 reads "0x1F" as hex and a leading 0 as octal; any trailing character, as in "12a",
  // gives the fallback.
  unsigned long v = std::strtoul(s, &end, 0);
  if (end == s || *end != 0) return fallback;
  return v;
}
