/*
 * Turns SDP text, parsed with GStreamer's SDP library, into SdpStream records. For each audio or
 * video m= section it checks the RTP transport and ports and gathers the listen address, name,
 * participant, source filters and a=ssrc ids. It keeps only the payload formats that map onto a
 * known depayloader and a recorder payload type. Load reads a file and hands the text to Parse,
 * which ends by calling AssignPorts to give every stream a recording port. SetDefaultSender and
 * ParticipantNames work on the parsed streams afterwards.
 */
#include "live/SdpSession.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <gst/rtp/gstrtppayloads.h>
#include <gst/sdp/sdp.h>

#include "media/CodecMap.h"

namespace {

// Deleter so the parsed message is freed on every return path of Parse.
struct SdpMessageFree {
  void operator()(GstSDPMessage* m) const { gst_sdp_message_free(m); }
};

// The RTP encodings GStreamer can depayload for us.
struct Encoding {
  // Compared exactly against the upper-cased a=rtpmap encoding name.
  const char* name;
  // Must agree with the m= kind, or Parse skips the format.
  bool video;
  const char* depayloader;
  // Empty for audio encodings.
  const char* parser;
  AVCodecID codec;
};

// Looked up by exact name; both H263-1998 and H263-2000 use the same depayloader and codec.
const Encoding kEncodings[] = {
    {"H264", true, "rtph264depay", "h264parse", AV_CODEC_ID_H264},
    {"H265", true, "rtph265depay", "h265parse", AV_CODEC_ID_HEVC},
    {"H263", true, "rtph263depay", "h263parse", AV_CODEC_ID_H263},
    {"H263-1998", true, "rtph263pdepay", "h263parse", AV_CODEC_ID_H263P},
    {"H263-2000", true, "rtph263pdepay", "h263parse", AV_CODEC_ID_H263P},
    {"MP4V-ES", true, "rtpmp4vdepay", "mpeg4videoparse", AV_CODEC_ID_MPEG4},
    {"OPUS", false, "rtpopusdepay", "", AV_CODEC_ID_OPUS},
    {"PCMU", false, "rtppcmudepay", "", AV_CODEC_ID_PCM_MULAW},
    {"PCMA", false, "rtppcmadepay", "", AV_CODEC_ID_PCM_ALAW},
    {"G722", false, "rtpg722depay", "", AV_CODEC_ID_ADPCM_G722},
    {"G729", false, "rtpg729depay", "", AV_CODEC_ID_G729},
    {"MPEG4-GENERIC", false, "rtpmp4gdepay", "", AV_CODEC_ID_AAC},
    {"MP4A-LATM", false, "rtpmp4adepay", "", AV_CODEC_ID_AAC},
};

// Linear search; nullptr for an unknown encoding, which Parse records as skipped rather than as an
// error.
const Encoding* FindEncoding(const std::string& name) {
  for (const Encoding& e : kEncodings)
    if (name == e.name) return &e;
  return nullptr;
}

std::string Upper(std::string s) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// An RTP payload type as an m= line gives it: a number 0-127, digits only.
bool ParsePayloadType(const char* text, int* out) {
  // Three digits at most keeps atoi far from overflow; "96" gives 96 and true, "128" passes the
  // digit check but fails the range, and "1a" fails on the letter.
  if (text == nullptr || *text == 0 || std::strlen(text) > 3) return false;
  for (const char* c = text; *c != 0; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  *out = std::atoi(text);
  // *out is written even when the result is false.
  return *out <= 127;
}

// The senders an a=source-filter line admits ("incl IN IP4 dest src..."); an
// excluding or malformed filter admits no one in particular (empty).
std::vector<std::string> FilterSources(const gchar* value) {
  // "incl IN IP4 dest s1 s2" splits into six words; the first four are mode, network, address type
  // and destination, so out gets s1 and s2.
  std::vector<std::string> words, out;
  // A missing attribute reads as empty text and so admits any sender.
  std::istringstream in(value != nullptr ? value : "");
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() >= 5 && words[0] == "incl") out.assign(words.begin() + 4, words.end());
  return out;
}

// Rejects trailing text and values at or above limit; with limit 16, "3" gives 3, while "16" and
// "3a" fail.
bool ParsePortNumber(const char* text, u32 limit, u32* out) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (*end != 0 || v >= limit) return false;
  *out = static_cast<u32>(v);
  return true;
}

// Who sends a media section (see SdpStream::participant).
std::string ParticipantOf(const GstSDPMedia* media) {
  u32 port = 0;
  const gchar* label = gst_sdp_media_get_attribute_val(media, "label");
  // A label that parses as a number below kMaxVideo chooses a port (see AssignPorts) rather than
  // naming anyone, so it falls through; "4" is skipped, "cam-left" is returned.
  if (label != nullptr && *label != 0 && !ParsePortNumber(label, SdpSession::kMaxVideo, &port)) return label;
  const gchar* info = gst_sdp_media_get_information(media);
  if (info != nullptr && *info != 0) return info;
  // "a=ssrc:<id> cname:<name>"
  const std::string kCname = "cname:";
  // First a=ssrc with a non-empty cname wins: for "1234 cname:xyz", sp is 4, "cname:" matches from
  // 5, and "xyz" is returned.
  for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
    const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
    if (attr->key == nullptr || std::string(attr->key) != "ssrc" || attr->value == nullptr) continue;
    const std::string value = attr->value;
    const size_t sp = value.find(' ');
    if (sp != std::string::npos && value.compare(sp + 1, kCname.size(), kCname) == 0 &&
        value.size() > sp + 1 + kCname.size())
      return value.substr(sp + 1 + kCname.size());
  }
  return std::string();
}

}  // namespace

// nullptr when the payload type is not a carried format, including those listed in ignored.
const SdpFormat* SdpStream::Format(int payload) const {
  for (const SdpFormat& f : formats)
    if (f.payload == payload) return &f;
  return nullptr;
}

bool SdpSession::Load(const std::string& path, std::string* error) {
  // Binary mode passes the bytes unchanged to the parser.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read the SDP file";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // The path is prefixed so the error stays one line naming the file.
  if (!Parse(text.str(), error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool SdpSession::Parse(const std::string& text, std::string* error) {
  // Cleared first so a repeated Parse does not append to earlier streams.
  m_streams.clear();
  if (text.compare(0, 2, "v=") != 0) {
    *error = "not an SDP description (it must begin with \"v=\")";
    return false;
  }
  GstSDPMessage* raw = nullptr;
  gst_sdp_message_new(&raw);
  std::unique_ptr<GstSDPMessage, SdpMessageFree> msg(raw);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()),
                                   msg.get()) != GST_SDP_OK) {
    *error = "malformed SDP";
    return false;
  }
  const GstSDPConnection* sessionConn = gst_sdp_message_get_connection(msg.get());
  // The session-level c= address is the default for sections without their own.
  std::string sessionAddress = sessionConn != nullptr && sessionConn->address != nullptr ? sessionConn->address : "";
  const std::vector<std::string> sessionSources =
      FilterSources(gst_sdp_message_get_attribute_val(msg.get(), "source-filter"));
  // Holds RTP and RTCP ports of all streams together, so no two sections bind the same port.
  std::set<int> usedPorts;
  for (guint i = 0; i < gst_sdp_message_medias_len(msg.get()); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(msg.get(), i);
    std::string kind = gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "";
    std::string where = "m=" + kind + " (stream " + std::to_string(i + 1) + ")";
    // Skipped sections still advance i, so "stream N" in messages is the m= line's position among
    // all sections.
    if (kind != "video" && kind != "audio") continue;  // e.g. application: not recorded
    std::string proto = gst_sdp_media_get_proto(media) ? gst_sdp_media_get_proto(media) : "";
    if (proto != "RTP/AVP" && proto != "RTP/AVPF") {
      *error = where + ": transport " + proto + " is not plain RTP (RTP/AVP)";
      return false;
    }
    SdpStream s;
    s.video = kind == "video";
    int port = static_cast<int>(gst_sdp_media_get_port(media));
    // 65534 at most leaves room for the default RTCP port one above.
    if (port <= 0 || port > 65534) {
      *error = where + ": port " + std::to_string(port) + " cannot be received on";
      return false;
    }
    s.rtpPort = port;
    s.rtcpPort = port + 1;
    if (const gchar* rtcp = gst_sdp_media_get_attribute_val(media, "rtcp")) {
      // atoi reads the leading number of values like "5007 IN IP4 ...".
      int p = std::atoi(rtcp);
      if (p <= 0 || p > 65535) {
        *error = where + ": bad a=rtcp port";
        return false;
      }
      s.rtcpPort = p;
    }
    // A stream on 5004 takes RTCP 5005, so a later stream on port 5005 fails here.
    for (int p : {s.rtpPort, s.rtcpPort}) {
      if (!usedPorts.insert(p).second) {
        *error = where + ": port " + std::to_string(p) + " is used by two streams";
        return false;
      }
    }
    s.address = sessionAddress;
    if (gst_sdp_media_connections_len(media) > 0 && gst_sdp_media_get_connection(media, 0)->address != nullptr)
      s.address = gst_sdp_media_get_connection(media, 0)->address;
    if (s.address == "0.0.0.0") s.address.clear();
    if (const gchar* label = gst_sdp_media_get_attribute_val(media, "label")) s.name = label;
    else if (const gchar* mid = gst_sdp_media_get_attribute_val(media, "mid")) s.name = mid;
    s.participant = ParticipantOf(media);

    s.sources = FilterSources(gst_sdp_media_get_attribute_val(media, "source-filter"));
    // A media-level filter replaces the session's; still empty means any sender unless
    // SetDefaultSender fills it.
    if (s.sources.empty()) s.sources = sessionSources;
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
      if (attr->key == nullptr || std::string(attr->key) != "ssrc" || attr->value == nullptr) continue;
      char* end = nullptr;
      // Several a=ssrc lines may describe one id, so duplicates are dropped; end == value means no
      // digits.
      const unsigned long long id = std::strtoull(attr->value, &end, 10);
      if (end == attr->value || id > 0xFFFFFFFFull) {
        *error = where + ": bad a=ssrc:" + attr->value;
        return false;
      }
      if (std::find(s.ssrcs.begin(), s.ssrcs.end(), static_cast<u32>(id)) == s.ssrcs.end())
        s.ssrcs.push_back(static_cast<u32>(id));
    }

    std::string skipped;
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
      const gchar* ptText = gst_sdp_media_get_format(media, f);
      int pt = 0;
      // A malformed payload type fails the whole parse, whereas an unsupported one is only
      // skipped.
      if (!ParsePayloadType(ptText, &pt)) {
        *error = where + ": payload type \"" + (ptText != nullptr ? ptText : "") + "\" is not a number from 0 to 127";
        return false;
      }
      GstCaps* c = gst_sdp_media_get_caps_from_media(media, pt);
      if (c == nullptr) {
        skipped += " " + std::to_string(pt) + " (no a=rtpmap)";
        continue;
      }
      // The shared_ptr owns the caps reference so copies of the SdpFormat share it; the rename
      // gives rtpbin the media type it expects.
      std::shared_ptr<GstCaps> caps(c, gst_caps_unref);
      GstStructure* st = gst_caps_get_structure(c, 0);
      gst_structure_set_name(st, "application/x-rtp");
      // Static payload types (PCMU 0, G.722 9, H.263 34, ...) may come without a=rtpmap.
      const GstRTPPayloadInfo* info = pt < 96 ? gst_rtp_payload_info_for_pt(static_cast<guint8>(pt)) : nullptr;
      if (gst_structure_get_string(st, "encoding-name") == nullptr && info != nullptr &&
          info->encoding_name != nullptr) {
        gst_structure_set(st, "encoding-name", G_TYPE_STRING, info->encoding_name, "clock-rate", G_TYPE_INT,
                          static_cast<int>(info->clock_rate), nullptr);
      }
      const gchar* enc = gst_structure_get_string(st, "encoding-name");
      SdpFormat fmt;
      fmt.payload = pt;
      fmt.encoding = Upper(enc != nullptr ? enc : "");
      // Without a clock-rate the value stays 0 and the format is skipped below.
      gst_structure_get_int(st, "clock-rate", &fmt.clockRate);
      if (const gchar* params = gst_structure_get_string(st, "encoding-params")) fmt.channels = std::atoi(params);
      const Encoding* e = FindEncoding(fmt.encoding);
      // An encoding absent from kEncodings, or H264 inside an audio section, is recorded in
      // skipped under its name.
      if (e == nullptr || e->video != s.video || fmt.clockRate <= 0) {
        skipped += " " + std::to_string(pt) + " (" + (fmt.encoding.empty() ? "?" : fmt.encoding) + ")";
        continue;
      }
      fmt.depayloader = e->depayloader;
      fmt.parser = e->parser;
      if (s.video) {
        fmt.recPayloadType = VideoPayloadType(e->codec);
      } else {
        // G.722's RTP clock is 8000 by convention; its samples run at 16000.
        int rate = e->codec == AV_CODEC_ID_ADPCM_G722 ? 16000 : fmt.clockRate;
        AudioMapping m{};
        std::string why;
        // MapAudio's reason goes into skipped, so the format is dropped without failing the parse.
        if (!MapAudio(e->codec, rate, fmt.channels, &m, &why)) {
          skipped += " " + std::to_string(pt) + " (" + why + ")";
          continue;
        }
        fmt.recPayloadType = m.payloadType;
        fmt.audioMode = m.mode;
        fmt.frameBytes = m.frameBytes;
        fmt.frameMs = m.frameMs;
        // Only the two G.711 encodings get a silence byte; all other formats keep -1.
        if (e->codec == AV_CODEC_ID_PCM_MULAW) fmt.silence = 0xFF;
        if (e->codec == AV_CODEC_ID_PCM_ALAW) fmt.silence = 0xD5;
      }
      fmt.caps = caps;
      s.formats.push_back(std::move(fmt));
    }
    // A section whose formats are all unusable fails the parse, and skipped tells why for each.
    if (s.formats.empty()) {
      *error = where + ": no payload format the recorder can carry:" + skipped;
      return false;
    }
    s.ignored = skipped;
    m_streams.push_back(std::move(s));
  }
  if (m_streams.empty()) {
    *error = "no audio or video stream (m= line) to record";
    return false;
  }
  // Ports are assigned once every stream is known, so explicit choices are claimed before defaults
  // fill gaps.
  return AssignPorts(error);
}

void SdpSession::SetDefaultSender(const std::string& sender) {
  // Parse rebuilds sources, so this takes effect only when called after it.
  for (SdpStream& s : m_streams)
    if (s.sources.empty()) s.sources.push_back(sender);
}

// Ports follow SDP order per kind; a numeric a=label or a=mid chooses the
// port itself (how an SFU keeps a participant on the same window).
bool SdpSession::AssignPorts(std::string* error) {
  // Indexed by the bool video: [0] audio, [1] video.
  std::set<u32> taken[2];
  for (SdpStream& s : m_streams) {
    u32 limit = s.video ? kMaxVideo : kMaxAudio;
    u32 port = 0;
    // First pass: a name that parses below the kind's limit claims that port; other streams get
    // limit as a marker for the second pass.
    if (ParsePortNumber(s.name.c_str(), limit, &port)) {
      if (!taken[s.video].insert(port).second) {
        *error = std::string(s.video ? "video" : "audio") + " port " + std::to_string(port) + " is named twice";
        return false;
      }
      s.recPort = port;
    } else {
      s.recPort = limit;  // assigned below
    }
  }
  // Second pass fills free ports lowest first in SDP order: video streams named "1", "x", "y" get
  // 1, 0 and 2.
  u32 next[2] = {0, 0};
  for (SdpStream& s : m_streams) {
    u32 limit = s.video ? kMaxVideo : kMaxAudio;
    if (s.recPort < limit) continue;
    while (next[s.video] < limit && taken[s.video].count(next[s.video]) != 0) ++next[s.video];
    if (next[s.video] >= limit) {
      *error = std::string("more than ") + std::to_string(limit) + (s.video ? " video" : " audio") +
               " streams: the recording takes at most 16 video and 6 audio streams";
      return false;
    }
    s.recPort = next[s.video];
    taken[s.video].insert(s.recPort);
  }
  // Default names wait until now so they can carry the recording port.
  for (SdpStream& s : m_streams)
    if (s.name.empty()) s.name = std::string(s.video ? "video " : "audio ") + std::to_string(s.recPort);
  return true;
}

std::map<u32, std::string> SdpSession::ParticipantNames(const std::map<size_t, std::string>& cnames) const {
  std::map<u32, std::string> names;
  // Video first, so a port shared by both kinds takes the video stream's participant; within a
  // kind the earliest stream wins.
  for (bool video : {true, false}) {
    for (size_t i = 0; i < m_streams.size(); ++i) {
      const SdpStream& s = m_streams[i];
      const auto cname = cnames.find(i);
      // The SDP's own participant beats the CNAME, which only names streams the SDP leaves
      // unnamed.
      const std::string& who = !s.participant.empty() ? s.participant
                               : cname != cnames.end() ? cname->second
                                                       : s.participant;
      // Empty names never enter the map.
      if (s.video == video && !who.empty() && names.count(s.recPort) == 0) names[s.recPort] = who;
    }
  }
  return names;
}
