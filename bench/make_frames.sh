#!/usr/bin/env bash
# Makes the benchmark's fixed 440x320 PPM frames from pictures that Debian
# packages ship, plus three synthetic ones, into a cache folder (default
# build/bench-cache). Packages are fetched with apt-get download and unpacked
# with dpkg-deb -x; nothing is installed. Frames already there are kept.
#   bench/make_frames.sh [cache-dir]   prints the frames folder
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${1:-$ROOT/build/bench-cache}
DEBS=$CACHE/debs
TREE=$CACHE/tree
FRAMES=$CACHE/frames
mkdir -p "$DEBS" "$TREE" "$FRAMES"

SKIMAGE=$TREE/usr/lib/python3/dist-packages/skimage/data
WALLS=$TREE/usr/share/backgrounds

fetch() { # package
  if ! ls "$DEBS/$1"_*.deb >/dev/null 2>&1; then
    (cd "$DEBS" && apt-get download "$1" >/dev/null 2>&1) || {
      echo "make_frames: apt-get download $1 failed (run apt-get update?)" >&2
      exit 1
    }
  fi
  dpkg-deb -x "$DEBS/$1"_*.deb "$TREE"
}

[ -f "$SKIMAGE/coffee.png" ] || fetch python3-skimage
[ -f "$WALLS/Fossa_by_Jasper_Roks.jpg" ] || fetch lomiri-wallpapers-20.04

SCALE="scale=440:320:flags=bicubic"
frame() { # name input [extra filter]
  local out=$FRAMES/$1.ppm
  [ -s "$out" ] && return 0
  local vf=$SCALE
  [ -n "${3:-}" ] && vf="$SCALE,$3"
  ffmpeg -hide_banner -loglevel error -y -i "$2" -vf "$vf,format=rgb24" -frames:v 1 -f image2 -vcodec ppm "$out"
}
synthetic() { # name lavfi-source [filter]
  local out=$FRAMES/$1.ppm
  [ -s "$out" ] && return 0
  local vf="format=rgb24"
  [ -n "${3:-}" ] && vf="$3,$vf"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$2" -vf "$vf" -frames:v 1 -f image2 -vcodec ppm "$out"
}

frame coffee "$SKIMAGE/coffee.png"
frame motorcycle "$SKIMAGE/motorcycle_left.png"
frame rocket "$SKIMAGE/rocket.jpg"
frame hubble "$SKIMAGE/hubble_deep_field.jpg"
frame fossa "$WALLS/Fossa_by_Jasper_Roks.jpg"
# A dark, low-contrast version of a photograph: levels squeezed into 8..56.
frame dark "$SKIMAGE/chelsea.png" "lutrgb=r=8+val*48/255:g=8+val*48/255:b=8+val*48/255"
synthetic flat "color=c=0x3a6ea5:s=440x320"
synthetic gradient "gradients=s=440x320:c0=0x102040:c1=0xf0c080:x0=0:y0=0:x1=439:y1=319:nb_colors=2:seed=1"
# A still scene as a video brings it: coffee held for 2 s at 25 fps with a
# light film grain, through H.264 at an ordinary quality, then taken at the
# player's 5 frames a second. The frames differ only by the source's noise.
STILL=$CACHE/still
if [ ! -s "$STILL/09.ppm" ]; then
  mkdir -p "$STILL"
  ffmpeg -hide_banner -loglevel error -y -loop 1 -framerate 25 -i "$SKIMAGE/coffee.png" -t 2 \
    -vf "noise=alls=5:allf=t,format=yuv420p" -c:v libx264 -crf 26 -g 25 "$CACHE/still.mp4"
  ffmpeg -hide_banner -loglevel error -y -i "$CACHE/still.mp4" -vf "fps=5,$SCALE,format=rgb24" \
    -start_number 0 -f image2 -vcodec ppm "$STILL/%02d.ppm"
fi
echo "$FRAMES"
