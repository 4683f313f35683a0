/*
 * Reports which libav option classes recognise a name. Each class and its child classes are
 * searched on a fake object, so no context has to be allocated.
 */
#include "media/option_catalog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vorn::media {
namespace {

bool ClassKnows(const AVClass* cls, const std::string& name) {
  return av_opt_find(&cls, name.c_str(), nullptr, 0,
                     AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

}  // namespace

OptionOwners FindOptionOwners(const std::string& name) {
  OptionOwners owners;
  owners.format = ClassKnows(avformat_get_class(), name);
  owners.codec = ClassKnows(avcodec_get_class(), name);
  // Scaler and resampler options share one flag.
  owners.scaler = ClassKnows(sws_get_class(), name) || ClassKnows(swr_get_class(), name);
  return owners;
}

}  // namespace vorn::media
