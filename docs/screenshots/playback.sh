#!/usr/bin/env bash
# Screenshots of a playback as a caller sees it: a clip of pictures from the
# benchmark frames (2 s each, with a tone) is served as DASH on 127.0.0.1,
# the library names it, and the door plays it in xterm as a VT340.
#   playback.sh DOOR OUT_PATTERN(with %d) SECONDS(list, e.g. 14,18,22)
set -euo pipefail
door=$(realpath "$1") out=$2 secs=$3
here=$(cd "$(dirname "$0")" && pwd)
frames=$(cd "$here/../.." && pwd)/build/bench-cache/frames
[ -d "$frames" ] || "$here/../../bench/make_frames.sh" >/dev/null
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
# Keys as a caller types them: the library, then its first entry.
TMPDIR=$work VIDLARK_SKIP_PROBE=1 VIDLARK_LIBRARY_PATH=$work/streams.json \
  "$here/shoot.sh" "$out" "$secs" sh -c "(sleep 4; printf 'l\r'; sleep 2; printf 1; sleep 60) | '$door' -L"
