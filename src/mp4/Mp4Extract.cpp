/*
 * Each exported call is passed unchanged to the CMp4Analyzer made with the object, so its results,
 * return codes and rules of use are the analyzer's, including one thread at a time.
 */
#include "recordtransfer/Mp4Extract.h"

#include "mp4/Mp4Analyzer.h"

// A plain new throws when memory runs out, so the forwarders never meet a null analyzer.
CMp4Extract::CMp4Extract() : m_pcAnalyzer(new CMp4Analyzer) {}

CMp4Extract::~CMp4Extract() = default;

int CMp4Extract::Analysis(char* pchFileName) { return m_pcAnalyzer->Analysis(pchFileName); }

int CMp4Extract::Stats() { return m_pcAnalyzer->Stats(); }

int CMp4Extract::StartExtract(int nStart) { return m_pcAnalyzer->StartExtract(nStart); }

int CMp4Extract::Destory() { return m_pcAnalyzer->Destory(); }

int CMp4Extract::SetExtractDir(const char* pchDir) { return m_pcAnalyzer->SetExtractDir(pchDir); }

u32 CMp4Extract::GetTimeScale() const { return m_pcAnalyzer->GetTimeScale(); }

u64 CMp4Extract::GetDuration() const { return m_pcAnalyzer->GetDuration(); }

u32 CMp4Extract::GetDurationMs() const { return m_pcAnalyzer->GetDurationMs(); }

u32 CMp4Extract::GetTrackCount() const { return m_pcAnalyzer->GetTrackCount(); }

// The pointers and references returned here refer into the analyzer's own state and follow its
// later Analysis, StartExtract and Destory calls.
const TMp4TrackInfo* CMp4Extract::GetVideoTrackInfo() const { return m_pcAnalyzer->GetVideoTrackInfo(); }

const TMp4TrackInfo* CMp4Extract::GetAudioTrackInfo() const { return m_pcAnalyzer->GetAudioTrackInfo(); }

const std::string& CMp4Extract::GetVideoOutPath() const { return m_pcAnalyzer->GetVideoOutPath(); }

const std::string& CMp4Extract::GetAudioOutPath() const { return m_pcAnalyzer->GetAudioOutPath(); }
