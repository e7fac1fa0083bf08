// CRecordFrameReader: the frames of a record file, read for a transfer so
// that damage costs only the damaged frame. A frame header is taken only
// when the words every written header has are right (version 1, size 108,
// a payload the file holds and the recorder could write) and the next
// frame header (or the end of the file) follows its payload; otherwise the
// reader looks for the next place where both hold and goes on from there,
// counting the bytes it passed over. A whole frame larger than the reader
// takes is passed over as well. Owned and used by one thread at a time.
//
// A file still being written (SetLive) ends, for now, wherever the writer
// has got to: a frame cut off there is waited for (kPending), not taken as
// damage; Refresh sees what was written since.
#ifndef RT_RECORD_RECORDFRAMEREADER_H
#define RT_RECORD_RECORDFRAMEREADER_H

#include <string>
#include <vector>

#include "base/Platform.h"
#include "recordtransfer/rt_records.h"

class CRecordFrameReader {
 public:
  enum Result {
    kFrame,      // a whole frame
    kEnd,        // the file ended after the last whole frame
    kCutShort,   // the file ends inside a frame (or in bytes that hold no frame)
    kReadError,  // the system refused a read (logged)
    kPending,    // live only: the file ends, for now, inside a frame or before the next
  };

  CRecordFrameReader() = default;
  ~CRecordFrameReader();
  CRecordFrameReader(const CRecordFrameReader&) = delete;
  CRecordFrameReader& operator=(const CRecordFrameReader&) = delete;

  // Opens the file read-only; frames start at qwStartOffset. Bytes written
  // after this call are not read. dwMaxFrameBytes: the largest payload
  // handed on. True when the file opened.
  bool Open(const std::string& strPathUtf8, u64 qwStartOffset, u32 dwMaxFrameBytes);
  void Close();
  // The next whole frame: *ptFrame with pData pointing into the reader's
  // buffer, valid until the next call.
  Result Next(TMCFRAMEHDR* ptFrame);
  // Live: a writer is still appending, so the end of the file is not the
  // end of the recording (kPending instead of kEnd and kCutShort there).
  void SetLive(bool bLive) { m_bLive = bLive; }
  // Takes in what was written since the last look. True when the file grew.
  bool Refresh();

  // Where the next frame is looked for (bytes from the start of the file).
  u64 Position() const { return m_qwPos; }
  u64 FileSize() const { return m_qwFileSize; }
  // Damaged stretches passed over and their bytes.
  u32 DamagedStretches() const { return m_dwDamaged; }
  u64 DamagedBytes() const { return m_qwDamagedBytes; }
  // Whole frames larger than dwMaxFrameBytes passed over.
  u32 OversizedFrames() const { return m_dwOversized; }

  // True when the 108 bytes at pbyHdr are a frame header the recorder
  // could have written with no more than qwRoom bytes after it.
  static bool HeaderWordsValid(const u8* pbyHdr, u64 qwRoom);

 private:
  enum Fit {
    kWhole,       // header words hold, the next header or the end follows
    kNoFollower,  // header words hold, but no header follows the payload
    kNoHeader,    // no header the recorder could have written
  };
  // How a frame header at qwOffset fits; *ptFrame unpacked unless kNoHeader.
  Fit FrameAt(u64 qwOffset, TMCFRAMEHDR* ptFrame);
  // The first offset from qwFrom on where a whole frame fits; m_qwFileSize when none.
  u64 FindNextFrame(u64 qwFrom);
  // Exactly dwLen bytes at qwOffset; false on a short or failed read.
  bool ReadAt(u64 qwOffset, void* pvBuf, u32 dwLen);

  plat::FileHandle m_hFile = plat::kNoFile;  // owned
  u64 m_qwFileSize = 0;
  u64 m_qwPos = 0;
  u32 m_dwMaxFrameBytes = 0;
  bool m_bReadFailed = false;
  std::vector<u8> m_vecPayload;
  u32 m_dwDamaged = 0;
  u64 m_qwDamagedBytes = 0;
  u32 m_dwOversized = 0;
  bool m_bLive = false;
};

#endif  // RT_RECORD_RECORDFRAMEREADER_H
