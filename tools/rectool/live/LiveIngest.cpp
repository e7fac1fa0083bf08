#include "live/LiveIngest.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "live/SsrcGate.h"

namespace {

// A restarted sender takes over once the current source has been quiet as long as the gate waits.
constexpr std::chrono::milliseconds kTakeOver(SsrcGate::kTakeOverMs);

std::vector<SessionStream> RecorderStreams(const SdpSession& session) {
  std::vector<SessionStream> out;
  for (const SdpStream& s : session.Streams()) {
    SessionStream r;
    r.video = s.video;
    r.port = s.recPort;
    r.payloadType = s.formats.front().recPayloadType;
    r.audioMode = s.formats.front().audioMode;
    r.window = s.recPort;
    r.label = s.name;
    out.push_back(r);
  }
  return out;
}

}  // namespace

LiveIngest::LiveIngest(CZovRecordTransfer& facade, const SdpSession& session, u32 layoutType, u32 silenceMs,
                       u32 holdMs)
    : m_session(session),
      m_recorder(facade, RecorderStreams(session), layoutType),
      m_cutters(session.Streams().size()),
      m_status(session.Streams().size()),
      m_lastFrame(session.Streams().size()),
      m_format(session.Streams().size(), nullptr),
      m_streamNewestMs(session.Streams().size(), -std::numeric_limits<double>::infinity()),
      m_dropped(session.Streams().size(), false),
      m_holdMs(holdMs),
      m_writtenSsrc(session.Streams().size(), 0),
      m_writtenFormat(session.Streams().size(), nullptr),
      m_audioLoss(session.Streams().size()),
      m_silence(std::chrono::milliseconds(silenceMs)) {
  m_recorder.UseCompactWindows();
  // Nobody takes part until their first frame arrives.
  for (size_t i = 0; i < m_status.size(); ++i) m_recorder.SetPresent(i, false);
}

void LiveIngest::OnFrame(const ReceivedFrame& f) {
  if (f.stream >= m_status.size() || m_failed) return;
  std::lock_guard<std::mutex> lock(m_lock);
  LiveStreamStatus& st = m_status[f.stream];
  const Clock::time_point now = Clock::now();
  // One source per stream: another SSRC takes over only once the current
  // one has paused (a restarted sender), never from a live one (a stray or
  // hostile packet with a known payload type).
  if (st.present && st.ssrc != f.ssrc && now - m_lastFrame[f.stream] < kTakeOver) {
    ++st.stray;
    return;
  }
  m_lastFrame[f.stream] = now;
  // A frame the transfer could not read back would end it there: it goes,
  // and a video stream waits for its next key frame as after a loss.
  if (f.size > MC_FRAME_MAX_DATA_LEN) {
    if (st.oversized++ == 0)
      std::fprintf(stderr, "rectool listen: %s: a frame of %zu bytes dropped (the largest recorded is %u bytes)\n",
                   m_session.Streams()[f.stream].name.c_str(), f.size, MC_FRAME_MAX_DATA_LEN);
    m_dropped[f.stream] = true;
    return;
  }
  if (m_firstPts == GST_CLOCK_TIME_NONE) m_firstPts = f.pts;
  // Running time after rtpbin's RTCP lip sync: one clock for every stream.
  double timeMs = f.pts > m_firstPts ? static_cast<double>(f.pts - m_firstPts) / GST_MSECOND : 0.0;
  if (!st.present || st.ssrc != f.ssrc || m_format[f.stream] != f.format) {
    if (st.present && st.ssrc != f.ssrc)
      std::fprintf(stderr, "rectool listen: %s: new source %08x (was %08x)\n",
                   m_session.Streams()[f.stream].name.c_str(), f.ssrc, st.ssrc);
    st.ssrc = f.ssrc;
    st.present = true;
    m_format[f.stream] = f.format;
    m_cutters[f.stream].reset(f.format->frameBytes != 0
                                  ? new AudioFrameCutter(f.format->frameBytes, f.format->frameMs, f.format->silence)
                                  : nullptr);
  }
  st.bytes += f.size;
  if (AudioFrameCutter* cutter = m_cutters[f.stream].get()) {
    cutter->Push(timeMs, f.data, f.size, [&](double t, const u8* d, size_t n) {
      HoldLocked(f.stream, t, d, n, f.format->frameMs, f);
    });
  } else {
    u32 durationMs = f.format->frameMs;
    if (!m_session.Streams()[f.stream].video && GST_CLOCK_TIME_IS_VALID(f.duration) && f.duration >= GST_MSECOND)
      durationMs = static_cast<u32>((f.duration + GST_MSECOND / 2) / GST_MSECOND);
    HoldLocked(f.stream, timeMs, f.data, f.size, durationMs, f);
  }
  ReleaseLocked(DueLocked());
}

void LiveIngest::HoldLocked(size_t stream, double timeMs, const u8* data, size_t size, u32 durationMs,
                            const ReceivedFrame& f) {
  Held h;
  SessionPacket& p = h.packet;
  p.stream = stream;
  p.timeMs = static_cast<u32>(timeMs + 0.5);
  p.durationMs = durationMs;
  p.key = f.key;
  p.width = static_cast<u32>(f.width);
  p.height = static_cast<u32>(f.height);
  p.data.assign(data, data + size);
  h.ssrc = f.ssrc;
  h.format = f.format;
  h.discont = f.discont || m_dropped[stream];
  m_dropped[stream] = false;
  m_held.emplace(timeMs, std::move(h));
  m_newestMs = std::max(m_newestMs, timeMs);
  m_streamNewestMs[stream] = std::max(m_streamNewestMs[stream], timeMs);
}

void LiveIngest::LeaveLocked(size_t stream) {
  m_status[stream].present = false;
  // After the stream's own held frames.
  Held h;
  h.packet.stream = stream;
  h.leave = true;
  m_held.emplace(m_streamNewestMs[stream] + 0.001, std::move(h));
  ReleaseLocked(DueLocked());
}

double LiveIngest::DueLocked() const {
  // Every stream taking part has reached this time; one that lags by more
  // than m_holdMs (or has stopped) holds the others back no further.
  const double oldest = m_newestMs - m_holdMs;
  double due = m_newestMs;
  for (size_t i = 0; i < m_status.size(); ++i)
    if (m_status[i].present) due = std::min(due, std::max(m_streamNewestMs[i], oldest));
  return due;
}

void LiveIngest::ReleaseLocked(double timeMs) {
  while (!m_held.empty() && m_held.begin()->first <= timeMs && !m_failed) {
    auto first = m_held.begin();
    const double at = first->first;
    Held h = std::move(first->second);
    m_held.erase(first);
    const size_t s = h.packet.stream;
    if (h.leave) {
      m_recorder.SetPresent(s, false);
      m_writtenFormat[s] = nullptr;
      continue;
    }
    if (m_writtenFormat[s] != h.format || m_writtenSsrc[s] != h.ssrc) {
      m_recorder.SetSource(s, h.ssrc, h.format->recPayloadType, h.format->audioMode);
      m_recorder.SetPresent(s, true);
      m_writtenFormat[s] = h.format;
      m_writtenSsrc[s] = h.ssrc;
      m_audioLoss[s].Restart();
    }
    if (m_session.Streams()[s].video) {
      // A loss leaves a gap in the frame ids, so the recorder waits for a key frame.
      if (h.discont) m_recorder.MarkLoss(s, 1);
    } else {
      // As many frame ids as frames are missing: the recorder fills short
      // gaps, so the audio after a loss stays in its place.
      if (const u32 lost = m_audioLoss[s].Frame(at, h.packet.durationMs)) m_recorder.MarkLoss(s, lost);
    }
    // The record stays in time order (the transfer sorts frames by time, so a
    // layout change written out of order would be undone): a frame that comes
    // after newer ones (a stream's first, one lagging past the hold) takes the
    // newest time written.
    h.packet.timeMs = std::max(h.packet.timeMs, m_writtenMs);
    m_writtenMs = h.packet.timeMs;
    WriteLocked(h);
  }
}

void LiveIngest::WriteLocked(const Held& h) {
  LiveStreamStatus& st = m_status[h.packet.stream];
  ++st.frames;
  u16 rc = m_recorder.Push(h.packet);
  if (rc == 0 || rc == 105) ++st.written;
  if (rc == 104) m_failed = true;
}

void LiveIngest::Flush() {
  std::lock_guard<std::mutex> lock(m_lock);
  ReleaseLocked(std::numeric_limits<double>::infinity());
}

void LiveIngest::OnBye(size_t stream, u32 ssrc) {
  if (stream >= m_status.size()) return;
  std::lock_guard<std::mutex> lock(m_lock);
  LiveStreamStatus& st = m_status[stream];
  // A goodbye from a source that was already replaced changes nothing.
  if (!st.present || st.ssrc != ssrc) return;
  std::fprintf(stderr, "rectool listen: %s: source %08x said goodbye\n", m_session.Streams()[stream].name.c_str(), ssrc);
  LeaveLocked(stream);
}

void LiveIngest::CheckSilence() {
  std::lock_guard<std::mutex> lock(m_lock);
  Clock::time_point now = Clock::now();
  for (size_t i = 0; i < m_status.size(); ++i) {
    if (!m_status[i].present || now - m_lastFrame[i] < m_silence) continue;
    std::fprintf(stderr, "rectool listen: %s: silent, taken out of the layout\n", m_session.Streams()[i].name.c_str());
    LeaveLocked(i);
  }
}

std::vector<LiveStreamStatus> LiveIngest::Status() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_status;
}
