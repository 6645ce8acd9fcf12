#!/usr/bin/env python3
"""Plays test clips through the built door as a caller would get them and
reports the sixel bytes per second the line must carry at the door's default
5 frames a second.

The clips are made with ffmpeg and served as DASH from 127.0.0.1, so the real
yt-dlp downloads them and the real ffmpeg decodes them, as in playback:
  test-card   ffmpeg's testsrc2, 6 s
  pictures    the benchmark pictures, 1 s each with a slow zoom, then the
              still scene: coffee held for 2 s with a light film grain
The door runs with -L, VIDLARK_SKIP_PROBE=1 and a library that holds the
clip; the caller picks it and the images are counted as they arrive.

usage: bench/line_rate.py DOOR [FRAMES_DIR]
  DOOR        the vidlark binary to measure
  FRAMES_DIR  bench/make_frames.sh's folder (default build/bench-cache/frames)
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

FPS = 5
FRAME_START = b"\033P0;0;8q"
FRAME_END = b"\033\\"


def run(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_clips(work, frames_dir):
    dash = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-map", "0:v", "-map", "1:a",
            "-f", "dash", "-seg_duration", "1"]
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"]
    os.makedirs(os.path.join(work, "card"))
    run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25"] + tone +
        ["-t", "6"] + dash + ["manifest.mpd"], os.path.join(work, "card"))
    pics = sorted(f for f in os.listdir(frames_dir) if f.endswith(".ppm") and f not in ("flat.ppm",))
    os.makedirs(os.path.join(work, "pics"))
    inputs, parts = [], []
    for i, name in enumerate(pics):
        inputs += ["-loop", "1", "-framerate", "25", "-t", "1", "-i", os.path.join(frames_dir, name)]
        parts.append("[%d:v]scale=880:640,zoompan=z='1+0.004*on':d=1:s=640x480:fps=25,setsar=1,format=yuv420p[v%d]"
                     % (i, i))
    coffee = os.path.join(frames_dir, "coffee.ppm")
    inputs += ["-loop", "1", "-framerate", "25", "-t", "2", "-i", coffee]
    n = len(pics)
    parts.append("[%d:v]scale=640:480,noise=alls=5:allf=t,setsar=1,format=yuv420p[v%d]" % (n, n))
    graph = ";".join(parts) + ";" + "".join("[v%d]" % i for i in range(n + 1)) + "concat=n=%d:v=1:a=0[v]" % (n + 1)
    run(["ffmpeg", "-loglevel", "error", "-y"] + inputs + tone + ["-filter_complex", graph, "-map", "[v]",
         "-map", "%d:a" % (n + 1), "-shortest", "-c:v", "libx264", "-crf", "23", "-pix_fmt", "yuv420p", "-g", "25",
         "-c:a", "aac", "-f", "dash", "-seg_duration", "1", "manifest.mpd"], os.path.join(work, "pics"))
    return {"test-card": "card", "pictures": "pics"}


def play(door, url, work):
    lib = os.path.join(work, "streams.json")
    with open(lib, "w") as f:
        json.dump([{"title": "clip", "url": url}], f)
    env = dict(os.environ, VIDLARK_SKIP_PROBE="1", VIDLARK_LIBRARY_PATH=lib, TMPDIR=work, HOME=work)
    p = subprocess.Popen([door, "-L"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         env=env)
    out = bytearray()
    lock = threading.Lock()

    def reader():
        while True:
            b = p.stdout.read1(65536)
            if not b:
                return
            with lock:
                out.extend(b)

    t = threading.Thread(target=reader, daemon=True)
    t.start()

    def wait_for(pred, limit):
        until = time.time() + limit
        while time.time() < until:
            with lock:
                if pred(bytes(out)):
                    return True
            time.sleep(0.05)
        return False

    p.stdin.write(b"l\r")
    p.stdin.flush()
    ok = wait_for(lambda o: b"clip" in o, 60)
    if ok:
        p.stdin.write(b"1")
        p.stdin.flush()

        def ended(o):
            f = o.find(FRAME_START)
            return f >= 0 and o.find(b"NO SIGNAL", f) >= 0
        ok = wait_for(ended, 180)
    p.stdin.write(b"q\r")
    p.stdin.flush()
    try:
        p.wait(20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    t.join(5)
    images = [m for m in re.finditer(re.escape(FRAME_START) + b".*?" + re.escape(FRAME_END), bytes(out), re.S)]
    return ok, [m.end() - m.start() for m in images]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    door = os.path.abspath(sys.argv[1])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    frames = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build", "bench-cache", "frames")
    with tempfile.TemporaryDirectory() as work:
        clips = make_clips(work, frames)
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                   work, "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            port = int(re.search(rb" port (\d+)", server.stdout.readline()).group(1))
            print("| clip | frames | bytes per frame | bytes per second at %d fps | largest frame |" % FPS)
            print("|---|---|---|---|---|")
            for name, sub in clips.items():
                ok, sizes = play(door, "http://127.0.0.1:%d/%s/manifest.mpd" % (port, sub), work)
                if not ok or not sizes:
                    print("| %s | playback did not finish (%d images) | | | |" % (name, len(sizes)))
                    continue
                mean = sum(sizes) / len(sizes)
                print("| %s | %d | %.0f | %.0f | %d |" % (name, len(sizes), mean, mean * FPS, max(sizes)))
        finally:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
