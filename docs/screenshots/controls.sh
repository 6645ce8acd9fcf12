#!/usr/bin/env bash
# The controls during playback in xterm as a VT340 (8 x 16 font, 80 x 25; see
# shoot.sh): a clip playing with its progress line, the same clip paused
# (Space), then just before and just after a seek of 10 s (Right arrow), and a
# seek made while paused, before and after its first picture.
# The clip is 40 s of the benchmark's pictures (8 s each, so a seek of 10 s
# also changes the picture) with a tone, served as DASH on 127.0.0.1 and played
# through the real yt-dlp and ffmpeg.
# The door learns a clip's length only from a search hit (yt-dlp reports none
# for a plain media link), and a search needs the internet: the door finds a
# stand-in yt-dlp first (in $HOME/.local/bin, HOME being private here) that
# answers the search with one hit, the clip with its length, and hands every
# other call to the real yt-dlp with the hit's watch URL changed to the clip's.
#   controls.sh DOOR OUT_DIR [TERMINAL]   (default: xterm-8x16)
set -euo pipefail
door=$(realpath "$1") outdir=$(realpath -m "$2")
terminal=${3:-xterm-8x16}
here=$(cd "$(dirname "$0")" && pwd)
frames=$(cd "$here/../.." && pwd)/build/bench-cache/frames
[ -d "$frames" ] || "$here/../../bench/make_frames.sh" >/dev/null
mkdir -p "$outdir"
work=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/media" "$work/tmp"
inputs=() n=0
for f in coffee rocket fossa motorcycle hubble; do
  inputs+=(-loop 1 -t 8 -i "$frames/$f.ppm")
  n=$((n + 1))
done
(cd "$work/media" && ffmpeg -loglevel error -y "${inputs[@]}" -f lavfi -i sine=frequency=440:duration=40 \
  -filter_complex "concat=n=$n:v=1:a=0,fps=25,format=yuv420p[v]" -map '[v]' -map $n:a \
  -c:v libx264 -g 25 -c:a aac -f dash -seg_duration 1 manifest.mpd)
# The file exists before the server starts: the loop below may read it
# before the background shell has opened it.
: >"$work/server.out"
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/media" 0 >>"$work/server.out" 2>/dev/null &
server=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "controls.sh: the media server did not start" >&2; exit 1; }
mkdir -p "$work/home/.local/bin"
cat >"$work/home/.local/bin/yt-dlp" <<STANDIN
#!/usr/bin/env bash
for a; do
  case \$a in ytsearch*) printf 'vidlarkshot\tPictures from Debian\t40\tvidlark\n'; exit 0 ;; esac
done
args=()
for a; do
  [ "\$a" = "https://www.youtube.com/watch?v=vidlarkshot" ] && a=http://127.0.0.1:$port/manifest.mpd
  args+=("\$a")
done
exec /usr/bin/yt-dlp "\${args[@]}"
STANDIN
chmod +x "$work/home/.local/bin/yt-dlp"

# The caller searches, plays the hit; after 4 s pauses it, after 2 s resumes
# it, and after 2 s more seeks forward; then pauses again and seeks forward
# while paused (which resumes). Each shot waits for the door's log line
# of the event before it (a redraw of the progress line follows within 1 s).
steps='log video renderer; type pictures; key Return; log search returned; sleep 2; type 1;
  log first frame ffmpeg produced; sleep 4; shot 1-playing;
  mark; key space; log keyPump: pause; sleep 2; shot 2-paused;
  mark; key space; log keyPump: resume; sleep 2; shot 3-before-seek;
  mark; key Right; log player: seek to; log first frame ffmpeg produced; sleep 1.5; shot 4-after-seek;
  mark; key space; log keyPump: pause; sleep 2; key Right; log player: seek to; sleep 1.5;
  shot 5-seek-while-paused; log first frame ffmpeg produced; sleep 1; shot 6-after-seek-while-paused;
  mark; type q; log playback: ended'
TMPDIR=$work/tmp HOME=$work/home \
  "$here/shoot.sh" "$terminal" "$outdir/controls" "$steps" "$door" -L
cp "$work/tmp/vidlark.log" "$outdir/controls.log" 2>/dev/null || true
