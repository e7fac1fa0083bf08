// The streams an SDP offers (what an SFU's RTP forwarding or `ffmpeg -f rtp`
// describes), checked and mapped onto the recorder's ports.
#ifndef RECTOOL_SDPSESSION_H
#define RECTOOL_SDPSESSION_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "recordtransfer/recordtransfer.h"

struct CapsUnref {
  void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// One payload format of a stream and how it reaches the recorder.
struct SdpFormat {
  int payload = 0;          // RTP payload type
  std::string encoding;     // upper case, e.g. H264, OPUS
  int clockRate = 0;
  int channels = 1;
  std::string depayloader;  // GStreamer element names
  std::string parser;       // video only; empty for audio
  u32 recPayloadType = 0;   // TMCFRAMEHDR dwPayloadType
  u32 audioMode = 0;        // audio
  u32 frameBytes = 0;       // sample codecs: bytes of one recorded frame
  u32 frameMs = 0;          // audio: duration of one recorded frame
  int silence = -1;         // G.711: the byte that encodes silence
  std::shared_ptr<GstCaps> caps;  // application/x-rtp caps for rtpbin
};

// One m= section.
struct SdpStream {
  bool video = false;
  std::string address;      // where to listen; empty for any
  int rtpPort = 0, rtcpPort = 0;
  std::string name;         // a=label, else a=mid, else "video N"/"audio N"
  // Who sends it: a=label unless it is a port number, else the section's
  // i= line, else the cname of its a=ssrc lines (the RTCP CNAME); may be empty.
  std::string participant;
  u32 recPort = 0;          // dwDecPort
  std::vector<SdpFormat> formats;  // the ones the recorder can carry
  std::string ignored;      // formats it cannot, each with the reason
  std::vector<u32> ssrcs;   // a=ssrc: the only sources taken (empty: any)
  std::vector<std::string> sources;  // a=source-filter incl: the only senders taken (empty: any)
  const SdpFormat* Format(int payload) const;
};

class SdpSession {
 public:
  static constexpr u32 kMaxVideo = 16, kMaxAudio = 6;

  // Reads and checks an SDP file; false and a one-line *error when it
  // cannot be recorded from.
  bool Load(const std::string& path, std::string* error);
  bool Parse(const std::string& text, std::string* error);

  const std::vector<SdpStream>& Streams() const { return m_streams; }
  // The participants' names by recording port: a video stream's first, an
  // audio stream's for a port no video stream names.
  // cnames: the RTCP CNAMEs received, by stream index; they name the streams
  // the SDP gives no participant.
  std::map<u32, std::string> ParticipantNames(const std::map<size_t, std::string>& cnames = {}) const;
  // Streams the SDP names no sender for take packets from `sender` only.
  void SetDefaultSender(const std::string& sender);

 private:
  bool AssignPorts(std::string* error);

  std::vector<SdpStream> m_streams;
};

#endif  // RECTOOL_SDPSESSION_H
