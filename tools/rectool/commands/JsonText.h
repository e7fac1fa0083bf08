// JSON text for rectool's machine-readable output.
#ifndef RECTOOL_JSONTEXT_H
#define RECTOOL_JSONTEXT_H

#include <string>

// s as the inside of a JSON string: quotes, backslashes and control
// characters escaped; other bytes (UTF-8) kept.
std::string JsonEscape(const std::string& s);

#endif  // RECTOOL_JSONTEXT_H
