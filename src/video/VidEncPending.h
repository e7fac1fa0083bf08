// CVidEncPending: the pictures an encoder has taken and not yet handed out,
// in the order they came in. Each keeps a copy of its raw picture (so that it
// can be encoded again when a new file must begin with a key frame) and its
// time stamp; the encoded pictures wait beside them until they are taken.
// Raw buffers are reused, not freed, between pictures.
//
// Threads: used under the owning encoder's lock only.
#ifndef RT_VIDEO_VIDENCPENDING_H
#define RT_VIDEO_VIDENCPENDING_H

#include <deque>
#include <vector>

#include "recordtransfer/rt_types.h"

class CVidEncPending {
 public:
  struct TRaw {
    std::vector<u8> vecPic;  // I420 of the encoding size
    u32 dwPtsMs = 0;
    BOOL32 bForce = FALSE;
  };
  struct TEncoded {
    std::vector<u8> vecBits;  // Annex B
    BOOL32 bKey = FALSE;
  };

  // Copies a raw picture of dwBytes in; returns its entry (valid until the
  // next change of this queue).
  TRaw& AddRaw(const u8* pbyPic, u32 dwBytes, u32 dwPtsMs, BOOL32 bForce);
  // Forgets the newest raw picture (its encoding failed).
  void DropNewestRaw();
  // The next raw picture without an encoded one gets these bytes.
  void AddEncoded(const u8* pbyBits, u32 dwBytes, BOOL32 bKey);
  // Raw pictures taken and not handed out.
  u32 RawCount() const { return static_cast<u32>(m_dqRaw.size()); }
  // Encoded pictures ready to be handed out.
  u32 EncodedCount() const { return static_cast<u32>(m_dqEncoded.size()); }
  const TEncoded& OldestEncoded() const { return m_dqEncoded.front(); }
  const TRaw& OldestRaw() const { return m_dqRaw.front(); }
  const TRaw& RawAt(u32 i) const { return m_dqRaw[i]; }
  // Removes the oldest raw picture and its encoded one.
  void PopOldest();
  // Forgets every encoded picture and hands the raw ones over (in order) to
  // be encoded again; the queue is then empty.
  std::deque<TRaw> TakeRawForReencoding();
  // Gives a raw entry's buffer back for reuse.
  void Recycle(TRaw&& tRaw);
  void Clear();

 private:
  std::deque<TRaw> m_dqRaw;
  std::deque<TEncoded> m_dqEncoded;  // m_dqEncoded[i] belongs to m_dqRaw[i]
  std::vector<std::vector<u8>> m_vecFree;
};

#endif  // RT_VIDEO_VIDENCPENDING_H
