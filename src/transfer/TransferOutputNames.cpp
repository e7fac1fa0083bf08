/*
 * Builds output paths from the record file's name, with NextFreeName giving an unused name in the
 * target directory.
 */
#include "transfer/TransferOutputNames.h"

#include "record/OutputFileName.h"

namespace transname {

std::string Mp4PathFor(const std::string& strTmp, const std::string& strDir) {
  const std::string strName =
      outname::NextFreeName(strDir, outname::SwapExtension(outname::NameOf(strTmp), "mp4"));
  // The name always goes inside the directory, with or without its trailing '/'.
  std::string strDst = strDir;
  if (!strDst.empty() && strDst.back() != '/') strDst += '/';
  return strDst + strName;
}

std::string WavPathFor(const std::string& strTmp) {
  const std::string strWav = outname::SwapExtension(strTmp, "wav");
  const std::string strDir = outname::DirOf(strWav);
  const std::string strName = outname::NextFreeName(strDir, outname::NameOf(strWav));
  // When DirOf gives an empty string the bare name is returned, with no '/' in front.
  return strDir.empty() ? strName : strDir + "/" + strName;
}

}  // namespace transname
