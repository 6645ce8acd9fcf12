#!/usr/bin/env bash
# Screenshot of a door session in a real sixel terminal: xterm as a VT340 with
# an 8x16 font (so cells match the door's 8 x 16-pixel layout) and the
# CGA/VGA palette of a BBS terminal, under a private Xvfb display. The door's
# output reaches xterm through cp437_to_utf8.py; its input is xterm's pty.
#   shoot.sh OUT.png SECONDS COMMAND [ARGS...]
# SECONDS may list several times ("8,12,16"); OUT then holds "%d", which
# becomes 1, 2, ... for the shots in order.
set -euo pipefail
out=$1 secs=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
disp=:${SCREENSHOT_DISPLAY:-97}
font='-xos4-terminus-medium-r-normal--16-160-72-72-c-80-iso10646-1'
palette=(000000 aa0000 00aa00 aa5500 0000aa aa00aa 00aaaa aaaaaa
  555555 ff5555 55ff55 ffff55 5555ff ff55ff 55ffff ffffff)
res=(-xrm 'XTerm*boldMode: false' -xrm 'XTerm*boldColors: true' -xrm 'XTerm*numColorRegisters: 256'
  -xrm 'XTerm*cursorBlink: false' -xrm 'XTerm*scrollBar: false')
for i in "${!palette[@]}"; do res+=(-xrm "XTerm*color$i: #${palette[$i]}"); done

Xvfb "$disp" -screen 0 640x400x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xterm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done

cmd=$(printf '%q ' "$@")
LC_ALL=C.UTF-8 DISPLAY=$disp xterm -ti vt340 -u8 -fn "$font" -geometry 80x25+0+0 -b 0 -bw 0 \
  -bg black -fg '#aaaaaa' "${res[@]}" -e sh -c "$cmd | python3 '$here/cp437_to_utf8.py'" &
xterm=$!
n=0 waited=0
for t in ${secs//,/ }; do
  n=$((n + 1))
  sleep $((t - waited))
  waited=$t
  file=${out//%d/$n}
  DISPLAY=$disp /usr/bin/import -window root "$file"
  echo "screenshot: $file"
done
