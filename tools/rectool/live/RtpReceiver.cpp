/*
 * Receives the RTP and RTCP of each SDP stream on UDP ports through a GStreamer rtpbin and hands
 * every depayloaded frame to a Handler. Build gives each stream two udpsrc elements whose pad
 * probes (PortFilter) drop packets from senders the SDP does not name and, on RTP ports, let an
 * SsrcGate choose the admitted sources. rtpbin's callbacks map payload types to the SDP format's
 * caps, and for each new source pad AddBranch builds a depayloader, optional parser and appsink
 * chain, whose samples OnNewSample turns into ReceivedFrame. Start builds and plays the pipeline,
 * after which the caller polls it for errors; m_lock guards the branches, jitter buffers and
 * CNAMEs that streaming threads add.
 */
#include "live/RtpReceiver.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <gio/gio.h>
#include <gst/app/gstappsink.h>
#include <gst/net/gstnetaddressmeta.h>

#include "live/SsrcGate.h"

// One depayloader chain for one SSRC and payload type.
struct RtpReceiver::Branch {
  // Lets the static OnNewSample reach the handler.
  RtpReceiver* owner;
  // The stream's index in the session, which is also its rtpbin session number.
  size_t stream;
  const SdpFormat* format;
  u32 ssrc;
  // Searched by BranchOf to tell a branch's error from a pipeline-wide one; the parser entry is
  // nullptr when the format has none.
  std::vector<GstElement*> elements;  // borrowed from the pipeline
};

// What one UDP port lets through to rtpbin. Used on that port's thread.
struct RtpReceiver::PortFilter {
  size_t stream;
  std::string name;
  bool rtp;                            // false: the RTCP port
  std::vector<GInetAddress*> senders;  // owned; empty: any
  // Only consulted on RTP ports; RTCP filters are built with an empty SSRC list.
  SsrcGate gate;
  // Atomic because Refused reads it from another thread while the port's thread counts.
  std::atomic<u64> foreign{0};         // packets from another sender
  // Read and written only on the port's streaming thread.
  bool told = false;                   // the first refusal was logged
  PortFilter(size_t s, std::string n, bool r, std::vector<u32> ssrcs)
      : stream(s), name(std::move(n)), rtp(r), gate(std::move(ssrcs)) {}
  // Releases the references g_inet_address_new_from_string returned in Build.
  ~PortFilter() {
    for (GInetAddress* a : senders) g_object_unref(a);
  }
};

namespace {

// rtpbin streams per session (SSRCs it keeps jitter buffers for): the gate
// lets two sources through at a time and timed-out sources are removed, so
// this is room for a few restarts in a row.
constexpr guint kMaxStreamsPerSession = 4;

// Returns nullptr when the factory is not installed; callers check.
GstElement* Make(const std::string& factory) { return gst_element_factory_make(factory.c_str(), nullptr); }

// Setting a property a class lacks makes GObject warn; checking first lets one call serve parsers
// with and without it.
void SetIfPresent(GstElement* e, const char* property, int value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), property) != nullptr) g_object_set(e, property, value, nullptr);
}

// Byte-stream access units are what a conference host records for H.264/H.265.
const char* SinkCaps(const std::string& encoding) {
  // Other encodings get no appsink caps and take what their chain produces.
  if (encoding == "H264") return "video/x-h264,stream-format=byte-stream,alignment=au";
  if (encoding == "H265") return "video/x-h265,stream-format=byte-stream,alignment=au";
  return nullptr;
}

}  // namespace

// Builds nothing; Start does.
RtpReceiver::RtpReceiver(const SdpSession& session, u32 latencyMs, Handler* handler)
    : m_session(session), m_latencyMs(latencyMs), m_handler(handler) {}

// Stop tears the pipeline down first; the jitter buffer references kept by OnNewJitterBuffer are
// dropped after it.
RtpReceiver::~RtpReceiver() {
  Stop();
  for (JitterBuffer& j : m_jitterBuffers) gst_object_unref(j.element);
}

// Stops at the first missing element, bad sender address or failed link, leaving what was made
// inside m_pipeline for Stop to release.
bool RtpReceiver::Build(std::string* error) {
  m_pipeline = gst_pipeline_new("listen");
  m_rtpbin = gst_element_factory_make("rtpbin", nullptr);
  if (m_pipeline == nullptr || m_rtpbin == nullptr) {
    *error = "GStreamer's rtpbin is missing (install gstreamer1.0-plugins-good)";
    return false;
  }
  // do-lost tells the depayloaders about gaps, so frames after a loss say so.
  g_object_set(m_rtpbin, "latency", m_latencyMs, "do-lost", TRUE, "max-streams", kMaxStreamsPerSession,
               "autoremove", TRUE, nullptr);
  // Frame times from the senders' RTP clocks from the first packet on, not
  // from arrival jitter.
  gst_util_set_object_arg(G_OBJECT(m_rtpbin), "buffer-mode", "synced");
  gst_bin_add(GST_BIN(m_pipeline), m_rtpbin);
  g_signal_connect(m_rtpbin, "request-pt-map", G_CALLBACK(OnRequestPtMap), this);
  g_signal_connect(m_rtpbin, "pad-added", G_CALLBACK(OnPadAdded), this);
  g_signal_connect(m_rtpbin, "new-jitterbuffer", G_CALLBACK(OnNewJitterBuffer), this);
  g_signal_connect(m_rtpbin, "on-bye-ssrc", G_CALLBACK(OnByeSsrc), this);
  g_signal_connect(m_rtpbin, "on-ssrc-sdes", G_CALLBACK(OnSsrcSdes), this);
  const std::vector<SdpStream>& streams = m_session.Streams();
  for (size_t i = 0; i < streams.size(); ++i) {
    const SdpStream& s = streams[i];
    // Pass 0 sets up the RTP port, pass 1 the RTCP port.
    for (int rtcp = 0; rtcp < 2; ++rtcp) {
      GstElement* src = gst_element_factory_make("udpsrc", nullptr);
      if (src == nullptr) {
        *error = "GStreamer's udpsrc is missing (install gstreamer1.0-plugins-good)";
        return false;
      }
      // No address sharing: a port held by another program must fail loudly.
      g_object_set(src, "port", rtcp ? s.rtcpPort : s.rtpPort, "reuse", FALSE, nullptr);
      if (!s.address.empty()) g_object_set(src, "address", s.address.c_str(), nullptr);
      GstCaps* caps = gst_caps_new_simple(rtcp ? "application/x-rtcp" : "application/x-rtp", "media", G_TYPE_STRING,
                                          s.video ? "video" : "audio", nullptr);
      g_object_set(src, "caps", caps, nullptr);
      gst_caps_unref(caps);
      gst_bin_add(GST_BIN(m_pipeline), src);
      // Only the named senders, and one source at a time, reach rtpbin.
      std::unique_ptr<PortFilter> filter(new PortFilter(i, s.name, !rtcp, rtcp ? std::vector<u32>() : s.ssrcs));
      // With no sources in the SDP, senders stays empty and OnPacket admits any address.
      for (const std::string& sender : s.sources) {
        GInetAddress* a = g_inet_address_new_from_string(sender.c_str());
        if (a == nullptr) {
          *error = s.name + ": source " + sender + " is not an IP address";
          return false;
        }
        filter->senders.push_back(a);
      }
      GstPad* srcPad = gst_element_get_static_pad(src, "src");
      // The filter's address stays valid after the move below, since m_filters owns the object for
      // the receiver's lifetime.
      gst_pad_add_probe(srcPad, GST_PAD_PROBE_TYPE_BUFFER, OnPacket, filter.get(), nullptr);
      gst_object_unref(srcPad);
      m_filters.push_back(std::move(filter));
      // For stream 2's RTCP port this names "recv_rtcp_sink_2", a pad rtpbin creates on request.
      std::string sinkPad = (rtcp ? "recv_rtcp_sink_" : "recv_rtp_sink_") + std::to_string(i);
      if (!gst_element_link_pads(src, "src", m_rtpbin, sinkPad.c_str())) {
        *error = "cannot connect port " + std::to_string(rtcp ? s.rtcpPort : s.rtpPort) + " to rtpbin";
        return false;
      }
    }
    // Only checks that each depayloader and parser factory exists, so a missing plugin fails at
    // start instead of when the first source appears; the elements themselves are made per source
    // in AddBranch.
    for (const SdpFormat& f : s.formats) {
      for (const std::string& factory : {f.depayloader, f.parser}) {
        if (factory.empty()) continue;
        GstElementFactory* ef = gst_element_factory_find(factory.c_str());
        if (ef == nullptr) {
          *error = "GStreamer element " + factory + " (for " + f.encoding + ") is missing (install " +
                   (factory == f.parser ? "gstreamer1.0-plugins-bad" : "gstreamer1.0-plugins-good") + ")";
          return false;
        }
        gst_object_unref(ef);
      }
    }
  }
  return true;
}

// A linear search under m_lock; udpsrc, rtpbin and anything else outside a branch give nullptr.
const RtpReceiver::Branch* RtpReceiver::BranchOf(GstObject* element) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const std::unique_ptr<Branch>& b : m_branches)
    for (GstElement* e : b->elements)
      if (GST_OBJECT(e) == element) return b.get();
  return nullptr;
}

// Pops error messages, waiting up to wait for each; errors from a branch are logged and skipped,
// and the first from elsewhere fills *error and returns true. For Poll(500), a branch error at 100
// ms is logged and the next pop waits up to another 500 ms, so the call can take longer than wait.
bool RtpReceiver::TakeBusError(GstClockTime wait, std::string* error) {
  GstBus* bus = gst_element_get_bus(m_pipeline);
  GstMessage* msg = nullptr;
  GError* err = nullptr;
  gchar* debug = nullptr;
  for (;;) {
    msg = gst_bus_timed_pop_filtered(bus, wait, static_cast<GstMessageType>(GST_MESSAGE_ERROR));
    if (msg == nullptr) break;
    gst_message_parse_error(msg, &err, &debug);
    // A source whose packets its depayloader cannot read (garbage from a
    // stray sender) stops on its own; the other sources record on.
    const Branch* b = BranchOf(GST_MESSAGE_SRC(msg));
    // The break keeps msg, err and debug for the code after the loop.
    if (b == nullptr) break;
    std::fprintf(stderr, "rectool listen: %s: source %08x stopped: %s\n", m_session.Streams()[b->stream].name.c_str(),
                 b->ssrc, err != nullptr ? err->message : "error");
    g_clear_error(&err);
    g_free(debug);
    // Cleared so the g_free after the loop does not free it a second time.
    debug = nullptr;
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  // No pipeline-wide error arrived within the wait.
  if (msg == nullptr) return false;
  *error = std::string(err != nullptr ? err->message : "pipeline error");
  // The debug text names the cause (e.g. "Address already in use").
  if (debug != nullptr) {
    std::string d = debug;
    // Keeps the text after the last "):", dropping the location prefix; without one the whole
    // debug text is appended, and trailing newlines are trimmed.
    size_t colon = d.rfind("):");
    *error += " (" + (colon != std::string::npos ? d.substr(colon + 2) : d) + ")";
    while (!error->empty() && (error->back() == '\n')) error->pop_back();
  }
  if (err != nullptr) g_error_free(err);
  g_free(debug);
  gst_message_unref(msg);
  return true;
}

bool RtpReceiver::Start(std::string* error) {
  if (!Build(error)) return false;
  GstStateChangeReturn rc = gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
  if (rc == GST_STATE_CHANGE_FAILURE) {
    // A failed state change usually posts its reason on the bus; a wait of 0 takes only what is
    // already there.
    if (!TakeBusError(0, error)) *error = "the receiving pipeline does not start";
    return false;
  }
  return true;
}

bool RtpReceiver::Poll(u32 waitMs, std::string* error) {
  // True while the pipeline runs; false once a pipeline-wide error arrives within waitMs, with its
  // text in *error.
  return !TakeBusError(static_cast<GstClockTime>(waitMs) * GST_MSECOND, error);
}

// Returns at once when nothing was built or after an earlier call; the NULL state stops the
// streaming threads before the pipeline is released. rtpbin belongs to the pipeline, so its
// pointer is only cleared.
void RtpReceiver::Stop() {
  if (m_pipeline == nullptr) return;
  gst_element_set_state(m_pipeline, GST_STATE_NULL);
  gst_object_unref(m_pipeline);
  m_pipeline = nullptr;
  m_rtpbin = nullptr;
}

// Runs on the port's streaming thread for every UDP packet before rtpbin sees it.
GstPadProbeReturn RtpReceiver::OnPacket(GstPad*, GstPadProbeInfo* info, gpointer data) {
  PortFilter* f = static_cast<PortFilter*>(data);
  GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buf == nullptr) return GST_PAD_PROBE_OK;
  if (!f->senders.empty()) {
    // A packet without a socket address in its meta counts as foreign.
    GstNetAddressMeta* meta = gst_buffer_get_net_address_meta(buf);
    GInetAddress* from = meta != nullptr && G_IS_INET_SOCKET_ADDRESS(meta->addr)
                             ? g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(meta->addr))
                             : nullptr;
    bool known = false;
    for (GInetAddress* a : f->senders) known = known || (from != nullptr && g_inet_address_equal(a, from));
    if (!known) {
      if (!f->told) {
        gchar* text = from != nullptr ? g_inet_address_to_string(from) : g_strdup("?");
        std::fprintf(stderr, "rectool listen: %s: packets from %s refused (not the sender the SDP names)\n",
                     f->name.c_str(), text);
        g_free(text);
        f->told = true;
      }
      ++f->foreign;
      return GST_PAD_PROBE_DROP;
    }
  }
  // RTCP packets from an admitted sender pass without an SSRC check.
  if (!f->rtp) return GST_PAD_PROBE_OK;
  u8 head[12];
  // A packet shorter than the fixed 12-byte RTP header is dropped.
  if (gst_buffer_extract(buf, 0, head, sizeof(head)) != sizeof(head)) return GST_PAD_PROBE_DROP;
  // Bytes 8 to 11 hold the SSRC in network order: 12 34 56 78 gives 0x12345678.
  const u32 ssrc = static_cast<u32>(head[8]) << 24 | static_cast<u32>(head[9]) << 16 |
                   static_cast<u32>(head[10]) << 8 | head[11];
  // The gate decides from the SSRC and a monotonic time in milliseconds.
  return f->gate.Admit(ssrc, static_cast<u64>(g_get_monotonic_time() / 1000)) ? GST_PAD_PROBE_OK
                                                                               : GST_PAD_PROBE_DROP;
}

// Adds up both ports of the stream: packets from senders the SDP does not name and those the gate
// turned away.
u64 RtpReceiver::Refused(size_t stream) const {
  u64 n = 0;
  for (const std::unique_ptr<PortFilter>& f : m_filters)
    if (f->stream == stream) n += f->foreign + f->gate.Refused();
  return n;
}

GstCaps* RtpReceiver::OnRequestPtMap(GstElement*, guint session, guint pt, gpointer self) {
  const RtpReceiver* r = static_cast<RtpReceiver*>(self);
  if (session >= r->m_session.Streams().size()) return nullptr;
  // rtpbin asks per session and payload type; the session number is the stream index.
  const SdpFormat* f = r->m_session.Streams()[session].Format(static_cast<int>(pt));
  // Unknown payload types get no caps: rtpbin drops their packets.
  return f != nullptr ? gst_caps_ref(f->caps.get()) : nullptr;
}

// The reference is kept so Stats can read the element for the receiver's lifetime; the destructor
// releases it.
void RtpReceiver::OnNewJitterBuffer(GstElement*, GstElement* jb, guint session, guint ssrc, gpointer self) {
  RtpReceiver* r = static_cast<RtpReceiver*>(self);
  std::lock_guard<std::mutex> lock(r->m_lock);
  r->m_jitterBuffers.push_back({GST_ELEMENT(gst_object_ref(jb)), session, ssrc});
}

void RtpReceiver::OnByeSsrc(GstElement*, guint session, guint ssrc, gpointer self) {
  // Passed on unchanged; the handler decides whether the SSRC is its current source.
  static_cast<RtpReceiver*>(self)->m_handler->OnBye(session, ssrc);
}

// Finds the source through rtpbin's internal session and keeps its non-empty CNAME per session; a
// later source of the same session replaces it.
void RtpReceiver::OnSsrcSdes(GstElement* rtpbin, guint session, guint ssrc, gpointer self) {
  GObject* internal = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session", session, &internal);
  if (internal == nullptr) return;
  GObject* source = nullptr;
  g_signal_emit_by_name(internal, "get-source-by-ssrc", ssrc, &source);
  // Each reference the lookups return is released as soon as the next step no longer needs it.
  g_object_unref(internal);
  if (source == nullptr) return;
  GstStructure* sdes = nullptr;
  g_object_get(source, "sdes", &sdes, nullptr);
  g_object_unref(source);
  if (sdes == nullptr) return;
  const gchar* cname = gst_structure_get_string(sdes, "cname");
  if (cname != nullptr && *cname != 0) {
    RtpReceiver* r = static_cast<RtpReceiver*>(self);
    std::lock_guard<std::mutex> lock(r->m_lock);
    r->m_cnames[session] = cname;
  }
  gst_structure_free(sdes);
}

// A copy taken under m_lock, since the map changes on streaming threads.
std::map<size_t, std::string> RtpReceiver::Cnames() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_cnames;
}

void RtpReceiver::OnPadAdded(GstElement*, GstPad* pad, gpointer self) {
  gchar* name = gst_pad_get_name(pad);
  guint session = 0, ssrc = 0, pt = 0;
  // Only RTP source pads get a chain: "recv_rtp_src_0_305419896_96" gives session 0, SSRC
  // 305419896 and payload type 96; RTCP and other pads fail the match.
  bool rtp = std::sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) == 3;
  g_free(name);
  if (rtp) static_cast<RtpReceiver*>(self)->AddBranch(pad, session, ssrc, pt);
}

// Payload types the SDP does not list, or sessions beyond its streams, get no chain, so the pad
// stays unlinked.
void RtpReceiver::AddBranch(GstPad* pad, guint session, guint ssrc, guint pt) {
  if (session >= m_session.Streams().size()) return;
  const SdpFormat* f = m_session.Streams()[session].Format(static_cast<int>(pt));
  if (f == nullptr) return;
  GstElement* depay = Make(f->depayloader);
  GstElement* parser = f->parser.empty() ? nullptr : Make(f->parser);
  GstElement* sink = Make("appsink");
  if (depay == nullptr || sink == nullptr || (!f->parser.empty() && parser == nullptr)) {
    std::fprintf(stderr, "rectool listen: cannot create the %s chain for SSRC %08x\n", f->encoding.c_str(), ssrc);
    // These elements are not yet in a bin, so unref releases them.
    for (GstElement* e : {depay, parser, sink})
      if (e != nullptr) gst_object_unref(e);
    return;
  }
  if (parser != nullptr) {
    // Parameter sets before every key frame, so each one can start a decoder.
    SetIfPresent(parser, "config-interval", -1);
  }
  if (const char* caps = SinkCaps(f->encoding)) {
    GstCaps* c = gst_caps_from_string(caps);
    g_object_set(sink, "caps", c, nullptr);
    gst_caps_unref(c);
  }
  // Not async: a chain that never yields a frame (a stray source sending
  // garbage) must not hold the whole pipeline in preroll.
  g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", TRUE, "max-buffers", 200u, nullptr);
  Branch* branch = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Registered before the signal is connected and never removed, so the pointer given to
    // OnNewSample stays valid and BranchOf can match this chain's errors.
    m_branches.push_back(std::unique_ptr<Branch>(new Branch{this, session, f, ssrc, {depay, parser, sink}}));
    branch = m_branches.back().get();
  }
  g_signal_connect(sink, "new-sample", G_CALLBACK(OnNewSample), branch);
  gst_bin_add_many(GST_BIN(m_pipeline), depay, sink, nullptr);
  bool linked;
  if (parser != nullptr) {
    gst_bin_add(GST_BIN(m_pipeline), parser);
    linked = gst_element_link_many(depay, parser, sink, nullptr);
  } else {
    linked = gst_element_link(depay, sink);
  }
  // Downstream elements change state first, so each is ready before data reaches it.
  for (GstElement* e : {sink, parser, depay})
    if (e != nullptr) gst_element_sync_state_with_parent(e);
  GstPad* sinkPad = gst_element_get_static_pad(depay, "sink");
  // The rtpbin pad is linked last, so data enters the chain only once it is complete and playing.
  GstPadLinkReturn lr = linked ? gst_pad_link(pad, sinkPad) : GST_PAD_LINK_REFUSED;
  // A failure is only logged; the source then yields no frames.
  if (lr != GST_PAD_LINK_OK)
    std::fprintf(stderr, "rectool listen: cannot link the %s chain for SSRC %08x (%s)\n", f->encoding.c_str(), ssrc,
                 linked ? gst_pad_link_get_name(lr) : "elements");
  gst_object_unref(sinkPad);
}

// Runs on the appsink's streaming thread; frame data points into the mapped buffer and is unmapped
// when OnFrame returns, so the handler must copy what it keeps.
GstFlowReturn RtpReceiver::OnNewSample(GstElement* sink, gpointer data) {
  const Branch* b = static_cast<const Branch*>(data);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  if (sample == nullptr) return GST_FLOW_OK;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buf != nullptr && gst_buffer_map(buf, &map, GST_MAP_READ)) {
    ReceivedFrame f;
    f.stream = b->stream;
    f.format = b->format;
    f.ssrc = b->ssrc;
    f.pts = GST_BUFFER_PTS(buf);
    f.duration = GST_BUFFER_DURATION(buf);
    // Buffers without DELTA_UNIT count as key frames.
    f.key = !GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    f.discont = GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT);
    if (GstCaps* caps = gst_sample_get_caps(sample)) {
      const GstStructure* st = gst_caps_get_structure(caps, 0);
      // A structure without width or height leaves the ReceivedFrame's own values.
      gst_structure_get_int(st, "width", &f.width);
      gst_structure_get_int(st, "height", &f.height);
    }
    f.data = map.data;
    f.size = map.size;
    // Empty buffers and those without a timestamp never reach the handler.
    if (f.size > 0 && GST_CLOCK_TIME_IS_VALID(f.pts)) b->owner->m_handler->OnFrame(f);
    gst_buffer_unmap(buf, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// One entry per jitter buffer ever created, including those of sources rtpbin has since removed,
// since each element stays referenced and the list never shrinks.
std::vector<SourceStats> RtpReceiver::Stats() {
  std::vector<SourceStats> out;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const JitterBuffer& j : m_jitterBuffers) {
    GstStructure* st = nullptr;
    g_object_get(j.element, "stats", &st, nullptr);
    SourceStats s;
    s.stream = j.stream;
    s.ssrc = j.ssrc;
    if (st != nullptr) {
      guint64 v = 0;
      // Counters missing from the structure keep SourceStats' own values.
      if (gst_structure_get_uint64(st, "num-pushed", &v)) s.pushed = v;
      if (gst_structure_get_uint64(st, "num-lost", &v)) s.lost = v;
      if (gst_structure_get_uint64(st, "num-late", &v)) s.late = v;
      if (gst_structure_get_uint64(st, "num-duplicates", &v)) s.duplicates = v;
      gst_structure_free(st);
    }
    out.push_back(s);
  }
  return out;
}
