// Receives the RTP streams of an SDP with GStreamer's rtpbin (jitter
// buffer, RTCP sender-report lip sync, a pad per SSRC) and hands out whole
// frames from its depayloaders and parsers.
#ifndef RECTOOL_RTPRECEIVER_H
#define RECTOOL_RTPRECEIVER_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "live/SdpSession.h"

struct ReceivedFrame {
  size_t stream = 0;               // index into the SDP's streams
  const SdpFormat* format = nullptr;
  u32 ssrc = 0;
  GstClockTime pts = GST_CLOCK_TIME_NONE;       // running time, one clock for all streams
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  bool key = false;                // video: decodable on its own
  bool discont = false;            // something was lost before this frame
  int width = 0, height = 0;       // video: from the bitstream
  const u8* data = nullptr;
  size_t size = 0;
};

// What rtpbin's jitter buffer counted for one SSRC.
struct SourceStats {
  size_t stream = 0;
  u32 ssrc = 0;
  u64 pushed = 0, lost = 0, late = 0, duplicates = 0;
};

class RtpReceiver {
 public:
  // Called on GStreamer's streaming threads, one per SSRC, concurrently.
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void OnFrame(const ReceivedFrame& frame) = 0;
    virtual void OnBye(size_t stream, u32 ssrc) = 0;
  };

  // session and handler are borrowed and must outlive the receiver.
  RtpReceiver(const SdpSession& session, u32 latencyMs, Handler* handler);
  ~RtpReceiver();
  RtpReceiver(const RtpReceiver&) = delete;
  RtpReceiver& operator=(const RtpReceiver&) = delete;

  // Binds every port and starts receiving; false and *error (e.g. a port in use).
  bool Start(std::string* error);
  // Waits up to waitMs for trouble on the bus; false and *error when the
  // pipeline failed.
  bool Poll(u32 waitMs, std::string* error);
  void Stop();
  std::vector<SourceStats> Stats();
  // Packets of one stream refused before rtpbin: from another sender than
  // the SDP names, or of an SSRC other than the stream's current source.
  u64 Refused(size_t stream) const;
  // The RTCP CNAME each stream's sender gave so far, by stream index.
  std::map<size_t, std::string> Cnames();

 private:
  struct Branch;
  struct PortFilter;
  static void OnPadAdded(GstElement* rtpbin, GstPad* pad, gpointer self);
  static GstCaps* OnRequestPtMap(GstElement* rtpbin, guint session, guint pt, gpointer self);
  static void OnNewJitterBuffer(GstElement* rtpbin, GstElement* jb, guint session, guint ssrc, gpointer self);
  static void OnByeSsrc(GstElement* rtpbin, guint session, guint ssrc, gpointer self);
  static void OnSsrcSdes(GstElement* rtpbin, guint session, guint ssrc, gpointer self);
  static GstFlowReturn OnNewSample(GstElement* sink, gpointer branch);
  static GstPadProbeReturn OnPacket(GstPad* pad, GstPadProbeInfo* info, gpointer filter);
  bool Build(std::string* error);
  void AddBranch(GstPad* pad, guint session, guint ssrc, guint pt);
  // The branch an element belongs to; nullptr for the rest of the pipeline.
  const Branch* BranchOf(GstObject* element);
  bool TakeBusError(GstClockTime wait, std::string* error);

  const SdpSession& m_session;
  u32 m_latencyMs;
  Handler* m_handler;
  GstElement* m_pipeline = nullptr;  // owned
  GstElement* m_rtpbin = nullptr;    // borrowed from the pipeline
  std::mutex m_lock;                 // guards m_branches, m_jitterBuffers and m_cnames
  std::map<size_t, std::string> m_cnames;
  std::vector<std::unique_ptr<Branch>> m_branches;
  struct JitterBuffer {
    GstElement* element;  // one reference owned
    size_t stream;
    u32 ssrc;
  };
  std::vector<JitterBuffer> m_jitterBuffers;
  std::vector<std::unique_ptr<PortFilter>> m_filters;  // one per port, made before the pipeline starts
};

#endif  // RECTOOL_RTPRECEIVER_H
