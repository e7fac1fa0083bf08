/*
 * Default GetParam: copies the stored parameters out and ignores a null destination.
 */
#include "audio/AudioPcmResampler.h"

u16 CAudioPcmResampler::GetParam(TAudResampParam* ptParam) {
  if (ptParam != nullptr) {
    *ptParam = m_tParam;
  }
  return RT_OK;
}
