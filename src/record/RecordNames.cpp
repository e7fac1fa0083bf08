/*
 * Checks, stores, loads and saves the per-port participant names of a recording. CheckName
 * validates a name byte by byte with Utf8SequenceLength, and Set applies it. Load runs every
 * parsed line through Set, so names read from a file meet the same rules as names set by callers.
 * SideFileOf maps a record file path to the side file path that both Load and Save use. Save
 * writes "<side>.part" and renames it over the side file.
 */
#include "record/RecordNames.h"

#include <cctype>

#include "base/CodecWrapperLog.h"
#include "base/Platform.h"

namespace {

const char kHeader[] = "recordtransfer-names 1";
const char kRecordExt[] = ".tmp";
const char kSideExt[] = ".names";

// Length of the UTF-8 sequence starting at p (end: one past the text), or 0
// when it is not a valid, shortest-form encoding of a scalar value.
size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  // Below 0x80 is one byte. Otherwise the lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3
  // and 11110xxx is 4. A continuation byte (10xxxxxx) or 0xF8..0xFF in lead position returns 0.
  const unsigned char c = p[0];
  size_t n = 0;
  u32 cp = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  // A sequence that would run past end is refused, so no byte beyond the text is read.
  if (static_cast<size_t>(end - p) < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The minimum per length catches overlong forms: C0 80 decodes to 0 with n = 2, which is below
  // 0x80, so it returns 0. Values above 0x10FFFF and surrogates D800..DFFF are refused too.
  // Entries 0 and 1 are never used.
  static const u32 kMinOfLength[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinOfLength[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// Rules are checked in order (port, empty, length, encoding, controls), and the first failing rule
// is the result. The length limit counts bytes, so 255 bytes may hold fewer characters.
CRecordNames::Check CRecordNames::CheckName(u32 dwPort, const std::string& strName) {
  if (dwPort >= kMaxPorts) return Check::kBadPort;
  if (strName.empty()) return Check::kEmpty;
  if (strName.size() > kMaxNameBytes) return Check::kTooLong;
  const auto* p = reinterpret_cast<const unsigned char*>(strName.data());
  const auto* end = p + strName.size();
  while (p < end) {
    const size_t n = Utf8SequenceLength(p, end);
    if (n == 0) return Check::kBadUtf8;
    // C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
    if ((n == 1 && (*p < 0x20 || *p == 0x7F)) || (n == 2 && p[0] == 0xC2 && p[1] < 0xA0))
      return Check::kControlChar;
    p += n;
  }
  return Check::kOk;
}

std::string CRecordNames::SideFileOf(const std::string& strRecordFile) {
  const size_t extLen = sizeof(kRecordExt) - 1;
  // The path must be longer than ".tmp": "rec.tmp" gives base "rec", while ".tmp" alone gives an
  // empty result.
  if (strRecordFile.size() <= extLen ||
      strRecordFile.compare(strRecordFile.size() - extLen, extLen, kRecordExt) != 0)
    return std::string();
  std::string base = strRecordFile.substr(0, strRecordFile.size() - extLen);
  // A piece split off by size is "<base>-k" with one digit k (1..9).
  const size_t n = base.size();
  // "rec-1" becomes "rec". "rec-0" and "rec-10" are kept whole. The '/' test keeps "dir/-1" whole,
  // so a file named "-1" in a directory is not reduced to the directory.
  if (n >= 3 && base[n - 2] == '-' && base[n - 1] >= '1' && base[n - 1] <= '9' && base[n - 3] != '/')
    base.resize(n - 2);
  return base + kSideExt;
}

CRecordNames::Check CRecordNames::Set(u32 dwPort, const std::string& strName) {
  // An empty name on a valid port clears that port. An empty name on a port of 16 or more falls
  // through to CheckName, which returns kBadPort.
  if (dwPort < kMaxPorts && strName.empty()) {
    m_astrNames[dwPort].clear();
    return Check::kOk;
  }
  const Check c = CheckName(dwPort, strName);
  if (c == Check::kOk) m_astrNames[dwPort] = strName;
  return c;
}

const std::string& CRecordNames::Get(u32 dwPort) const {
  static const std::string kNone;
  // An out-of-range port gets a reference to a function-local static empty string, so the returned
  // reference stays valid.
  return dwPort < kMaxPorts ? m_astrNames[dwPort] : kNone;
}

bool CRecordNames::Empty() const {
  for (const std::string& s : m_astrNames)
    if (!s.empty()) return false;
  return true;
}

bool CRecordNames::Load(const std::string& strRecordFile) {
  // Names are cleared first, so a missing or unreadable file leaves every port empty.
  for (std::string& s : m_astrNames) s.clear();
  const std::string path = SideFileOf(strRecordFile);
  if (path.empty() || !plat::FileExists(path)) return false;
  const plat::FileHandle f = plat::FileOpen(path, plat::OpenMode::kRead);
  if (f == plat::kNoFile) {
    LOG_ERROR("[Rec]Names file %s cannot be opened: %s\n", path.c_str(), plat::ErrorText(plat::LastError()).c_str());
    return false;
  }
  // Sixteen names of at most 255 bytes fit many times over.
  constexpr size_t kMaxFileBytes = 64 * 1024;
  std::string text;
  char buf[4096];
  long long got = 0;
  // The size limit is tested after each read and before each append, so the text can end up to one
  // buffer past 64 KiB. Anything after that is ignored without error, because got is still
  // positive when the loop stops.
  while ((got = plat::FileRead(f, buf, sizeof(buf))) > 0 && text.size() < kMaxFileBytes)
    text.append(buf, static_cast<size_t>(got));
  plat::FileClose(f);
  if (got < 0) {
    LOG_ERROR("[Rec]Names file %s cannot be read.\n", path.c_str());
    return false;
  }
  size_t pos = 0;
  u32 dwLine = 0;
  bool bHeaderSeen = false;
  // Lines are split on '\n' only. A "\r" stays in the line, so a CRLF first line does not match
  // the header, and a CRLF name fails as a control character.
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++dwLine;
    if (!bHeaderSeen) {
      if (line != kHeader) {
        LOG_ERROR("[Rec]Names file %s: not a names file (first line).\n", path.c_str());
        return false;
      }
      bHeaderSeen = true;
      continue;
    }
    if (line.empty()) continue;
    size_t i = 0;
    u32 dwPort = 0;
    // At most three digits are read. "016 x" gives port 16, which Set refuses with kBadPort. "1234
    // x" leaves '4' where the space must be, so the name is empty and the line is skipped.
    while (i < line.size() && i < 3 && std::isdigit(static_cast<unsigned char>(line[i])))
      dwPort = dwPort * 10 + static_cast<u32>(line[i++] - '0');
    const std::string name = (i > 0 && i < line.size() && line[i] == ' ') ? line.substr(i + 1) : std::string();
    // Set runs before the empty-name test. A line "3" or "3 " therefore clears any earlier name of
    // port 3 and is still logged as skipped. For a repeated port, the last valid line wins.
    if (i == 0 || Set(dwPort, name) != Check::kOk || name.empty()) {
      LOG_ERROR("[Rec]Names file %s: line %u skipped (not \"<port 0-15> <name>\").\n", path.c_str(), dwLine);
    }
  }
  // Reaching this point with bHeaderSeen false means the text was empty, so an empty file returns
  // false and a header-only file returns true.
  return bHeaderSeen;
}

bool CRecordNames::Save(const std::string& strRecordFile) const {
  const std::string path = SideFileOf(strRecordFile);
  if (path.empty()) {
    LOG_ERROR("[Rec]Names not saved: %s is not a record file name (.tmp).\n", strRecordFile.c_str());
    return false;
  }
  std::string text = std::string(kHeader) + "\n";
  // Only non-empty names are written, in ascending port order, which is the form Load reads back.
  for (u32 i = 0; i < kMaxPorts; ++i)
    if (!m_astrNames[i].empty()) text += std::to_string(i) + " " + m_astrNames[i] + "\n";
  // The earlier side file stays in place until the rename. The close result also counts, and on
  // any failure the ".part" file is deleted.
  const std::string temp = path + ".part";
  const plat::FileHandle f = plat::FileOpen(temp, plat::OpenMode::kCreate);
  if (f == plat::kNoFile) {
    LOG_ERROR("[Rec]Names file %s cannot be created: %s\n", temp.c_str(), plat::ErrorText(plat::LastError()).c_str());
    return false;
  }
  const bool bWritten = plat::FileWrite(f, text.data(), text.size()) == static_cast<long long>(text.size());
  const bool bClosed = plat::FileClose(f);
  if (!bWritten || !bClosed || !plat::FileRename(temp, path)) {
    LOG_ERROR("[Rec]Names file %s cannot be written: %s\n", path.c_str(), plat::ErrorText(plat::LastError()).c_str());
    plat::FileDelete(temp);
    return false;
  }
  return true;
}
