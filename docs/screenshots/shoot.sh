#!/usr/bin/env bash
# Screenshots of a door session in a real sixel terminal under a private Xvfb
# display. The door runs on the terminal's own pty, as a caller's door does:
# its output reaches the terminal with no filter, the start-up probes ask the
# terminal itself, and keys are typed into the terminal's window (xdotool).
#   shoot.sh TERMINAL OUT_PREFIX STEPS COMMAND [ARGS...]
# TERMINAL:
#   xterm        xterm as a VT340 with its default font, size and colours
#                (80 x 24 cells of 6 x 13 pixels, black on white)
#   xterm-8x16   xterm as a VT340, the Terminus 8 x 16 font at 80 x 25, the
#                CGA colours of a BBS terminal on black
#   xterm-mono12 xterm as a VT340, "-fa Monospace -fs 12" (10 x 20 cells), 80 x 24
#   mlterm       mlterm with its default font, size and colours (80 x 24)
#   window:TITLE no terminal is started: COMMAND opens its own window, the
#                one titled TITLE (as tools/demo/demo.sh does with no sixel
#                terminal on its standard input)
# Every xterm gets 256 sixel colour registers (a VT340's 16 are too few for the
# door's 31-colour palette) and no bold font.
# STEPS, separated by ";":
#   shot NAME   saves the terminal's window as OUT_PREFIX-NAME.png
#   type TEXT   types TEXT            key NAME   presses a key (xdotool's names)
#   log TEXT    waits (at most 90 s) until the door's log, $TMPDIR/vidlark.log,
#               holds TEXT below the last mark
#   mark        later log steps look only at lines the log gets from now on
#   sleep N     waits N seconds
set -euo pipefail
terminal=$1 prefix=$2 steps=$3
shift 3
disp=:${SCREENSHOT_DISPLAY:-97}
work=$(mktemp -d)
log=${TMPDIR:-/tmp}/vidlark.log

xterm_res=(-xrm 'XTerm*numColorRegisters: 256' -xrm 'XTerm*boldMode: false' -xrm 'XTerm*cursorBlink: false')
cga=(000000 aa0000 00aa00 aa5500 0000aa aa00aa 00aaaa aaaaaa 555555 ff5555 55ff55 ffff55 5555ff ff55ff 55ffff ffffff)
case "$terminal" in
  xterm) term=(xterm -ti vt340 "${xterm_res[@]}" -geometry 80x24+0+0) ;;
  xterm-8x16)
    term=(xterm -ti vt340 "${xterm_res[@]}" -fn '-xos4-terminus-medium-r-normal--16-160-72-72-c-80-iso10646-1'
      -geometry 80x25+0+0 -bg black -fg '#aaaaaa')
    for i in "${!cga[@]}"; do term+=(-xrm "XTerm*color$i: #${cga[$i]}"); done
    ;;
  xterm-mono12) term=(xterm -ti vt340 "${xterm_res[@]}" -fa Monospace -fs 12 -geometry 80x24+0+0) ;;
  mlterm) term=(mlterm --geometry=80x24+0+0 --sb=false) ;;
  window:?*) term=() ;;
  *) echo "shoot.sh: unknown terminal $terminal" >&2; exit 2 ;;
esac

Xvfb "$disp" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $tpid $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
tpid=
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done

rm -f "$log"
if [ ${#term[@]} -eq 0 ]; then
  LC_ALL=C.UTF-8 DISPLAY=$disp "$@" </dev/null >"$work/out" 2>&1 &
  tpid=$!
  wid=$(DISPLAY=$disp timeout 60 xdotool search --sync --name "^${terminal#window:}\$" | head -n 1)
  [ -n "$wid" ] || { echo "shoot.sh: no window titled ${terminal#window:}" >&2; cat "$work/out" >&2; exit 1; }
else
  # The command learns its window from the terminal ($WINDOWID) and leaves it here.
  LC_ALL=C.UTF-8 DISPLAY=$disp "${term[@]}" -e sh -c 'echo "$WINDOWID" >"$0/wid"; exec "$@"' "$work" "$@" \
    >/dev/null 2>&1 &
  tpid=$!
  for _ in $(seq 300); do [ -s "$work/wid" ] && break; sleep 0.1; done
  wid=$(cat "$work/wid")
fi
DISPLAY=$disp xdotool windowfocus --sync "$wid" 2>/dev/null || DISPLAY=$disp xdotool mousemove 20 20

marked=0
logged() { tail -n +$((marked + 1)) "$log" 2>/dev/null | grep -qF -- "$1"; }

IFS=';' read -ra list <<<"${steps//$'\n'/ }"
for step in "${list[@]}"; do
  step=${step#"${step%%[![:space:]]*}"}
  verb=${step%% *} arg=${step#* }
  case "$verb" in
    shot)
      DISPLAY=$disp /usr/bin/import -window "$wid" "$prefix-$arg.png"
      echo "screenshot: $prefix-$arg.png"
      ;;
    type) DISPLAY=$disp xdotool type --delay 60 "$arg" ;;
    key) DISPLAY=$disp xdotool key "$arg" ;;
    sleep) sleep "$arg" ;;
    log)
      for _ in $(seq 900); do logged "$arg" && break; sleep 0.1; done
      logged "$arg" || echo "shoot.sh: the log never said: $arg" >&2
      ;;
    mark) marked=$(wc -l <"$log" 2>/dev/null || echo 0) ;;
    *) echo "shoot.sh: unknown step $step" >&2; exit 2 ;;
  esac
done
