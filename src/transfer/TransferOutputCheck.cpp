/*
 * Reads an MP4 back with the analyzer and gathers its track sample counts and whether each codec
 * library loaded into a TFacts. Judge then fails the file when it cannot be read, has no samples
 * at all, or lacks samples of a kind the recording had. The reason names the codec library when it
 * is not loaded.
 */
#include "transfer/TransferOutputCheck.h"

#include <vector>

#include "base/LoadDll.h"
#include "mp4/Mp4Analyzer.h"
#include "recordtransfer/rt_results.h"

namespace {

constexpr u32 kErrOutput = RT_TRANS_ERR_DATA;

std::string VideoPiece(BOOL32 bLoaded) {
  return bLoaded ? "no picture could be encoded"
                 : std::string("the video codec library ") + CLoadDll::DllName(LOAD_DLL_ZQCODEC) + " is not loaded";
}

std::string AudioPiece(BOOL32 bLoaded) {
  return bLoaded ? "no audio frame could be encoded"
                 : std::string("the audio codec library ") + CLoadDll::DllName(LOAD_DLL_AUDCODEC) + " is not loaded";
}

}  // namespace

u32 CTransferOutputCheck::Check(const std::string& strMp4Path, BOOL32 bVideoFrames, BOOL32 bAudioFrames) {
  TFacts tFacts;
  tFacts.bVideoFrames = bVideoFrames;
  tFacts.bAudioFrames = bAudioFrames;
  std::vector<char> achPath(strMp4Path.begin(), strMp4Path.end());
  achPath.push_back('\0');
  CMp4Analyzer cReader;
  tFacts.bReadable = cReader.Analysis(achPath.data()) == RT_S_OK;
  if (tFacts.bReadable) {
    const TMp4TrackInfo* ptVideo = cReader.GetVideoTrackInfo();
    const TMp4TrackInfo* ptAudio = cReader.GetAudioTrackInfo();
    tFacts.dwVideoSamples = ptVideo != nullptr ? ptVideo->dwTrackNumberOfSamples : 0;
    tFacts.dwAudioSamples = ptAudio != nullptr ? ptAudio->dwTrackNumberOfSamples : 0;
  }
  // Without a library table both codec flags keep their TRUE default, so a reason says only that
  // nothing could be encoded.
  if (g_pcLoadDll != nullptr) {
    tFacts.bVideoCodecLoaded = g_pcLoadDll->IsLoadedOK(LOAD_DLL_ZQCODEC);
    tFacts.bAudioCodecLoaded = g_pcLoadDll->IsLoadedOK(LOAD_DLL_AUDCODEC);
  }
  const u32 dwRet = Judge(tFacts);
  // Judge's reason gets the log tag and path in front, so the log of a multi-file transfer names
  // the failing file.
  if (dwRet != RT_OK) m_strReason = "[Rec]" + strMp4Path + ": " + m_strReason;
  return dwRet;
}

u32 CTransferOutputCheck::Judge(const TFacts& tFacts) {
  m_strReason.clear();
  if (!tFacts.bReadable) {
    m_strReason = "the MP4 file cannot be read back.\n";
    return kErrOutput;
  }
  const bool bNoVideo = tFacts.bVideoFrames && tFacts.dwVideoSamples == 0;
  const bool bNoAudio = tFacts.bAudioFrames && tFacts.dwAudioSamples == 0;
  // Checked first: a file with no samples fails even when the recording reported no frames of
  // either kind.
  if (tFacts.dwVideoSamples == 0 && tFacts.dwAudioSamples == 0) {
    m_strReason = "the MP4 file has no track";
    if (bNoVideo) m_strReason += ": " + VideoPiece(tFacts.bVideoCodecLoaded);
    // With both missing and both libraries loaded: "the MP4 file has no track: no picture could be
    // encoded, no audio frame could be encoded."
    if (bNoAudio) m_strReason += std::string(bNoVideo ? ", " : ": ") + AudioPiece(tFacts.bAudioCodecLoaded);
    m_strReason += ".\n";
    return kErrOutput;
  }
  if (bNoVideo) {
    m_strReason = "the MP4 file has no video track although the recording has video: " +
                  VideoPiece(tFacts.bVideoCodecLoaded) + ".\n";
    return kErrOutput;
  }
  if (bNoAudio) {
    m_strReason = "the MP4 file has no audio track although the recording has audio: " +
                  AudioPiece(tFacts.bAudioCodecLoaded) + ".\n";
    return kErrOutput;
  }
  return RT_OK;
}
