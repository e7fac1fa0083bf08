#!/usr/bin/env bash
# check_includes_test.sh SOURCE_DIR: runs scripts/check_includes.sh on small
# trees, each with one include, and checks its verdict and the line it names.
set -uo pipefail
script=$1/scripts/check_includes.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/rt_check_includes.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# case NAME EXPECTED_EXIT FILE INCLUDE: a tree with every header the cases
# name, and FILE holding the include on its second line.
case_() {
  local name=$1 want=$2 file=$3 include=$4 tree=$work/$1
  mkdir -p "$tree"
  for h in include/recordtransfer/rt_types.h include/recordtransfer/rt_results.h include/recordtransfer/FilePro.h \
           include/recordtransfer/Mp4Extract.h include/recordtransfer/recordtransfer.h src/base/Platform.h \
           src/record/ZqRecord.h src/video/VidDecoder.h src/audio/AudioDec.h src/mp4/Mp4Muxer.h \
           src/transfer/TransferWrapper.h src/control/ConsoleLine.h codecs/include/zq_video_api.h \
           codecs/zqimg/ImgUnit.h tests/support/AvOnsets.h tests/audio/Helper.h; do
    mkdir -p "$tree/$(dirname "$h")" && : >"$tree/$h"
  done
  mkdir -p "$tree/$(dirname "$file")"
  printf '// %s\n#include "%s"\n' "$name" "$include" >"$tree/$file"
  local out code
  out=$(bash "$script" -q "$tree" 2>&1)
  code=$?
  if [ "$code" != "$want" ]; then
    echo "FAIL $name: exit $code, want $want"; echo "$out"; failed=1
  elif [ "$want" = 1 ] && ! grep -q "^$file:2: not allowed" <<<"$out"; then
    echo "FAIL $name: the fault does not name $file:2"; echo "$out"; failed=1
  else
    echo "ok   $name"
  fi
}

case_ downward_include_is_allowed 0 src/transfer/Pipeline.cpp video/VidDecoder.h
case_ skipping_a_layer_is_allowed 0 src/control/Facade.cpp base/Platform.h
case_ public_header_is_allowed_anywhere 0 src/base/Log.cpp recordtransfer/rt_results.h
case_ src_into_a_public_class_header_fails 1 src/transfer/Check.cpp recordtransfer/Mp4Extract.h
case_ src_into_the_whole_public_header_fails 1 src/control/Console.cpp recordtransfer/recordtransfer.h
case_ exported_class_source_includes_its_own_header 0 src/mp4/Mp4Extract.cpp recordtransfer/Mp4Extract.h
case_ file_class_source_includes_its_own_header 0 src/record/FilePro.cpp recordtransfer/FilePro.h
case_ a_header_named_like_the_class_fails 1 src/mp4/Mp4Extract.h recordtransfer/Mp4Extract.h
case_ a_source_of_another_class_fails 1 src/record/RecordFile.cpp recordtransfer/FilePro.h
case_ tool_may_use_a_public_class_header 0 tools/rectool/Cmd.cpp recordtransfer/FilePro.h
case_ library_may_use_the_shared_codec_header 0 src/video/Dec.cpp zq_video_api.h
case_ upward_include_fails 1 src/video/Enc.cpp transfer/TransferWrapper.h
case_ record_into_mp4_fails 1 src/record/File.cpp mp4/Mp4Muxer.h
case_ sibling_paths_do_not_include_each_other 1 src/audio/Mix.cpp video/VidDecoder.h
case_ relative_path_upward_fails 1 src/base/Util.cpp ../control/ConsoleLine.h
case_ unknown_src_directory_fails 1 src/extra/X.cpp base/Platform.h
case_ plugin_may_use_the_shared_codec_header 0 codecs/zqcodec/Enc.cpp zq_video_api.h
case_ plugin_into_the_library_fails 1 codecs/zqcodec/Enc.cpp base/Platform.h
case_ shared_codec_header_takes_only_the_integer_types 0 codecs/include/zq_audio_api.h recordtransfer/rt_types.h
case_ shared_codec_header_beyond_the_types_fails 1 codecs/include/zq_audio_api.h recordtransfer/rt_results.h
case_ tool_through_the_public_header 0 tools/rectool/Cmd.cpp recordtransfer/rt_results.h
case_ tool_into_the_codec_header_fails 1 tools/rectool/Cmd.cpp zq_video_api.h
case_ tool_into_src_fails 1 tools/rectool/Cmd.cpp record/ZqRecord.h
case_ bench_may_use_src_and_test_support 0 bench/x_bench.cpp support/AvOnsets.h
case_ bench_into_a_test_directory_fails 1 bench/x_bench.cpp ../tests/audio/Helper.h
case_ system_header_in_quotes_is_not_listed 0 tools/rectool/Cmd.cpp nlohmann/json.hpp
exit $failed
