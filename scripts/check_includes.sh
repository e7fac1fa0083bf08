#!/usr/bin/env bash
# check_includes.sh [-q] [ROOT]: lists every #include "..." in src/, codecs/,
# tools/ and bench/ that reaches into another directory, and fails (exit 1)
# on one that runs against the layering:
#   src:    control -> transfer -> video | audio | mp4 -> record -> base
#           (downward only; video, audio and mp4 do not include each other),
#           plus codecs/include (the records shared with the plug-ins);
#   codecs: a plug-in includes codecs/include only; codecs/include itself
#           only the public integer types (recordtransfer/rt_types.h);
#   tools:  the public headers only;
#   bench:  src, codecs/include and tests/support (helpers shared with the tests).
# include/recordtransfer is what a host sees: tools, tests and bench may
# include any of it. src may include only its rt_*.h headers (types, records,
# result codes); an exported class's header (FilePro.h, Mp4Extract.h, ...)
# only from the one source that implements it, src/*/<Class>.cpp including
# recordtransfer/<Class>.h: everything else uses the internal class behind
# it. Mp4Recorder.h is still an implementation header on its way out of the
# public folder; until it leaves, src may include it. An include is
# looked up beside the including file, then under include/, src/,
# codecs/include/ and tests/; one found nowhere is a system or third-party
# header and is not listed. -q prints only the faults and the summary.
set -euo pipefail
quiet=0
if [ "${1:-}" = "-q" ]; then quiet=1; shift; fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# Layer of a src directory in $rank; empty for one the layering does not know.
src_rank() {
  case $1 in
    base) rank=0 ;; record) rank=1 ;; video | audio | mp4) rank=2 ;;
    transfer) rank=3 ;; control) rank=4 ;; *) rank="" ;;
  esac
}

# The directory unit of repository path $1, in $unit.
unit_of() {
  local rest
  case $1 in
    include/recordtransfer/*) unit=public ;;
    codecs/include/*) unit=codecs/include ;;
    src/*/* | codecs/*/* | tools/*/* | tests/*/*)
      rest=${1#*/}
      unit=${1%%/*}/${rest%%/*} ;;
    bench/*) unit=bench ;;
    *) unit=other ;;
  esac
}

# Path $1 with "." and ".." folded, in $norm.
normalise() {
  local part out=() IFS=/
  for part in $1; do
    case $part in
      "" | .) ;;
      ..) [ ${#out[@]} -gt 0 ] && unset 'out[${#out[@]}-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  norm="${out[*]}"
}

# Empty $fault when unit $1 (file $4) may include unit $2 (file $3), else the reason.
fault_of() {
  local from=$1 to=$2 target=$3 file=$4 a
  fault=""
  if [ "$to" = public ] && [ "$from" != codecs/include ] && [ "$from" = "${from#src/}" ]; then return; fi
  case $from in
    src/*)
      case $to in
        public)
          case ${target##*/} in
            rt_*.h | Mp4Recorder.h) ;;
            *)
              local own=${file##*/}
              [ "${own%.cpp}.h" = "${target##*/}" ] && [ "$own" != "${own%.cpp}" ] ||
                fault="src includes a public class header (use the internal class)" ;;
          esac ;;
        codecs/include) ;;
        src/*)
          src_rank "${from#src/}"; a=$rank
          src_rank "${to#src/}"
          if [ -z "$a" ] || [ -z "$rank" ]; then fault="directory outside the layering"
          elif [ "$rank" -gt "$a" ]; then fault="upward"
          elif [ "$rank" -eq "$a" ]; then fault="sideways"; fi ;;
        *) fault="src reaches outside the library" ;;
      esac ;;
    codecs/include)
      if [ "$to" != public ]; then fault="shared codec header reaches outside codecs/include"
      elif [ "$target" != include/recordtransfer/rt_types.h ]; then fault="shared codec header beyond the integer types"; fi ;;
    codecs/*) [ "$to" = codecs/include ] || fault="plug-in reaches outside codecs/include" ;;
    tools/*) fault="tool reaches past the public headers" ;;
    bench)
      case $to in
        src/* | codecs/include | tests/support) ;;
        *) fault="benchmark reaches outside src and tests/support" ;;
      esac ;;
  esac
}

listed=0
faults=0
re='^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  [[ $rest =~ $re ]] || continue
  name=${BASH_REMATCH[1]}
  target=""
  for base in "${file%/*}" include src codecs/include tests; do
    if [ -f "$base/$name" ]; then normalise "$base/$name"; target=$norm; break; fi
  done
  [ -n "$target" ] || continue  # system or third-party
  unit_of "$file"; from=$unit
  unit_of "$target"; to=$unit
  [ "$from" = "$to" ] && continue
  listed=$((listed + 1))
  fault_of "$from" "$to" "$target" "$file"
  if [ -n "$fault" ]; then
    faults=$((faults + 1))
    echo "$file:$line: not allowed ($fault): $from -> $to ($name)"
  elif [ "$quiet" = 0 ]; then
    echo "$file:$line: $from -> $to ($name)"
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' src codecs tools bench 2>/dev/null | sort -t: -k1,1 -k2,2n)

echo "check_includes: $listed includes cross a directory, $faults against the layering"
[ "$faults" -eq 0 ]
