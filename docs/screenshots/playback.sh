#!/usr/bin/env bash
# The screenshot matrix: for each terminal (see shoot.sh), the idle TV, the
# library, a playing clip at two moments and the TV after the clip has ended.
# The clip is made of the benchmark's pictures (2 s each, 10 s with a tone),
# served as DASH on 127.0.0.1; the library names it. The probes run live.
#   playback.sh DOOR OUT_DIR [TERMINAL...]   (default: all four)
set -euo pipefail
door=$(realpath "$1") outdir=$(realpath -m "$2")
shift 2
terminals=("$@")
[ ${#terminals[@]} -gt 0 ] || terminals=(xterm xterm-8x16 xterm-mono12 mlterm)
here=$(cd "$(dirname "$0")" && pwd)
frames=$(cd "$here/../.." && pwd)/build/bench-cache/frames
[ -d "$frames" ] || "$here/../../bench/make_frames.sh" >/dev/null
mkdir -p "$outdir"
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
inputs=() n=0
for f in coffee rocket fossa motorcycle hubble; do
  inputs+=(-loop 1 -t 2 -i "$frames/$f.ppm")
  n=$((n + 1))
done
ffmpeg -loglevel error -y "${inputs[@]}" -f lavfi -i sine=frequency=440:duration=10 \
  -filter_complex "concat=n=$n:v=1:a=0,fps=25,format=yuv420p[v]" -map '[v]' -map $n:a \
  -c:v libx264 -g 25 -c:a aac -f dash -seg_duration 1 manifest.mpd
python3 -m http.server --bind 127.0.0.1 --directory "$work" 18765 >/dev/null 2>&1 &
server=$!
printf '[{"title": "Pictures from Debian", "url": "http://127.0.0.1:18765/manifest.mpd"}]' >streams.json

# The caller: waits for the idle TV, opens the library, plays its first entry.
steps='log video renderer; sleep 2; shot 1-idle; type l; key Return; sleep 3; shot 2-library; type 1;
  log first frame ffmpeg produced; sleep 3; shot 3-playing; sleep 3; shot 4-playing; sleep 12; shot 5-after'
for t in "${terminals[@]}"; do
  mkdir -p "$work/tmp-$t"
  TMPDIR=$work/tmp-$t VIDLARK_LIBRARY_PATH=$work/streams.json \
    "$here/shoot.sh" "$t" "$outdir/$t" "$steps" "$door" -L
  cp "$work/tmp-$t/vidlark.log" "$outdir/$t.log" 2>/dev/null || true
done
