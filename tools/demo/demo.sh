#!/usr/bin/env bash
# Plays a test card in the door with no network: a 15-second clip with a tone
# (ffmpeg's testsrc2 and sine, as DASH), served by python3's http.server on
# 127.0.0.1, in a private library that holds only it. Everything lives in a
# temporary directory that goes, with the server, when the door ends.
#
# usage: tools/demo/demo.sh DOOR [door args...]
#   DOOR is the built door (./dev demo passes build/native/vidlark).
# When this terminal does not answer as a sixel terminal and an X display is
# there, the door runs in an xterm set up as a VT340 instead.
# VIDLARK_SKIP_PROBE=1 (passed on to the door) skips that check.
set -euo pipefail

door=${1:?usage: demo.sh DOOR [door args...]}
shift
door=$(cd "$(dirname "$door")" && pwd)/$(basename "$door")
for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vidlark-demo-XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "demo: making a 15-second test card with a 440 Hz tone in $work"
mkdir "$work/media"
(cd "$work/media" && ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=44100 -t 15 -c:v libx264 -pix_fmt yuv420p -g 25 \
  -c:a aac -map 0:v -map 1:a -f dash -seg_duration 1 manifest.mpd)

# The file exists before the server starts: the loop below may read it
# before the background shell has opened it.
: >"$work/server.out"
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/media" 0 >>"$work/server.out" 2>/dev/null &
server=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/server.out" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "demo: the local media server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/manifest.mpd"
echo "demo: serving the clip at $url"

cat >"$work/streams.json" <<JSON
[
  {
    "title": "Test card (local demo clip)",
    "url": "$url"
  }
]
JSON
export VIDLARK_LIBRARY_PATH="$work/streams.json"

# True when this terminal reports sixel graphics (attribute 4 in its DA1 reply).
terminal_has_sixel() {
  [ -t 0 ] && [ -t 1 ] || return 1
  local saved reply=
  saved=$(stty -g)
  stty -echo -icanon min 0 time 10
  printf '\033[c'
  IFS= read -r -d c reply || true
  stty "$saved"
  [[ "$reply" =~ [\;?]4(\;|$) ]]
}

echo "demo: in the door, type L and Enter, then 1 to play the test card; Q stops it, Q and Enter leave"
if [ "${VIDLARK_SKIP_PROBE:-}" != 1 ] && ! terminal_has_sixel; then
  if [ -n "${DISPLAY:-}" ] && command -v xterm >/dev/null; then
    echo "demo: this terminal shows no sixel images; starting the door in an xterm as a VT340"
    # The TV is drawn with block and shade characters: the font must be an
    # ISO 10646 one (xterm's "8x16" alias is Latin-1 only and lacks them).
    # Terminus 16 where xfonts-terminus is installed, else misc-fixed 9x15
    # from xfonts-base. The CGA colours give the cabinet its brown.
    font='-misc-fixed-medium-r-normal--15-140-75-75-c-90-iso10646-1'
    if compgen -G '/usr/share/fonts/X11/misc/ter-u16n*' >/dev/null; then
      font='-xos4-terminus-medium-r-normal--16-160-72-72-c-80-iso10646-1'
    fi
    colours=()
    cga=(000000 aa0000 00aa00 aa5500 0000aa aa00aa 00aaaa aaaaaa 555555 ff5555 55ff55 ffff55 5555ff ff55ff 55ffff ffffff)
    for i in "${!cga[@]}"; do colours+=(-xrm "XTerm*color$i: #${cga[$i]}"); done
    xterm -ti vt340 -xrm 'XTerm*numColorRegisters: 256' -fn "$font" -geometry 80x25 -bg black -fg '#aaaaaa' \
      "${colours[@]}" -title "vidlark demo" -e "$door" -L "$@"
    exit 0
  fi
  echo "demo: this terminal did not report sixel graphics; the door will say so if it cannot draw the video"
fi
status=0
"$door" -L "$@" || status=$?
exit "$status"
