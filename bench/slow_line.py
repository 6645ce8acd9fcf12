#!/usr/bin/env python3
"""Plays a clip through the built door as a caller on a slow line gets it and
reports, per line rate, whether the picture keeps time.

The door runs on a pty with -L and a library holding the clip (the real
yt-dlp and ffmpeg, DASH served from 127.0.0.1). The pty's reader is the
caller's line: it takes a fixed number of bytes a second, either straight
from the pty or from a buffer of BUFFER bytes that a second reader fills as
fast as the door writes (a BBS or a TCP send buffer the door cannot see).
What the line delivers goes to a small terminal: 80 x 25 cells of 8 x 16
pixels, UTF-8, sixel; it answers the door's queries (device attributes,
cursor and size reports, the device status report CSI 5 n with CSI 0 n) only
once every byte before the query has been delivered, as a terminal parsing
its input in order does.

Every picture of the clip carries its frame number in a barcode strip along
its top (twelve bits, each with its complement beneath), which is read back
from the sixel bytes the line delivered, so the moment of the video on the
caller's screen is known for every moment of the playback. The browser's
sound is read as a browser reads it: an HTTP client opens the link of the
now-playing line once the line has delivered it, and its MP3 frames are
played in real time from the moment the first one arrives; whenever none is
left to play the browser is silent.

Per line rate and buffer it prints:
  fps      pictures completed on the caller's screen per second, from the
           first picture's first byte (the playback's start, t0) to the Q key
  lag      at 10, 20 and 30 s after t0: the seconds since t0 minus the video
           moment of the newest complete picture (negative: the picture runs
           ahead of the clock)
  Q to TV  from the Q key to the delivery of the idle TV's NO SIGNAL
  silent   seconds between t0 and the Q key in which the browser had no sound
  line     bytes a second the line delivered between t0 and the Q key
  replies  status reports (CSI 5 n and CSI 6 n) answered during playback

usage: bench/slow_line.py DOOR [options]   (--help lists them)
       bench/slow_line.py --check           the measuring parts alone
       bench/slow_line.py --table JSON      the table of runs kept with --json
"""
import argparse
import bisect
import errno
import fcntl
import hashlib
import http.client
import json
import os
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# --- the clip --------------------------------------------------------------

CLIP_W, CLIP_H, CLIP_FPS = 640, 480, 25
BITS = 12
# The strip: bit i (least significant first, from the left) is a box of
# BOX_W x ROW_H, white for 1 in the upper row and white for 0 in the lower.
BOX_W = CLIP_W // BITS
ROW_H = 24
STRIP_H = 2 * ROW_H

# The four detailed benchmark photographs: with the strip, their pictures
# take about 60 kB each from this encoder (300 kB/s at 5 frames a second,
# the need of a real clip of photographs).
PHOTOGRAPHS = ["coffee", "hubble", "motorcycle", "rocket"]


def barcode_filter():
    f = ["drawbox=x=0:y=0:w=%d:h=%d:color=black:t=fill" % (CLIP_W, STRIP_H)]
    for i in range(BITS):
        bit = "mod(floor(n/%d),2)" % (1 << i)
        f.append("drawbox=x=%d:y=0:w=%d:h=%d:color=white:t=fill:enable='eq(%s,1)'" % (i * BOX_W, BOX_W, ROW_H, bit))
        f.append("drawbox=x=%d:y=%d:w=%d:h=%d:color=white:t=fill:enable='eq(%s,0)'" % (i * BOX_W, ROW_H, BOX_W,
                                                                                         ROW_H, bit))
    return ",".join(f)


def clip_command(frames_dir, seconds):
    pics = [p + ".ppm" for p in PHOTOGRAPHS]
    missing = [p for p in pics if not os.path.exists(os.path.join(frames_dir, p))]
    if missing:
        sys.exit("slow_line: %s not in %s (run bench/make_frames.sh)" % (", ".join(missing), frames_dir))
    inputs, parts = [], []
    for i in range(seconds):
        inputs += ["-loop", "1", "-framerate", str(CLIP_FPS), "-t", "1", "-i",
                   os.path.join(frames_dir, pics[i % len(pics)])]
        # One photograph a second with a slow zoom.
        parts.append("[%d:v]scale=880:640,zoompan=z='1+0.004*on':d=1:s=%dx%d:fps=%d,setsar=1,format=yuv420p[v%d]"
                     % (i, CLIP_W, CLIP_H, CLIP_FPS, i))
    graph = ";".join(parts) + ";" + "".join("[v%d]" % i for i in range(seconds)) + \
        "concat=n=%d:v=1:a=0,%s[v]" % (seconds, barcode_filter())
    return (["ffmpeg", "-loglevel", "error", "-y"] + inputs +
            ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-filter_complex", graph,
             "-map", "[v]", "-map", "%d:a" % seconds, "-t", str(seconds), "-c:v", "libx264", "-crf", "23",
             "-pix_fmt", "yuv420p", "-g", str(CLIP_FPS), "-c:a", "aac", "-f", "dash", "-seg_duration", "1",
             "manifest.mpd"])


def make_clip(cache, frames_dir, seconds):
    """The DASH folder of the clip, made once per command line and kept."""
    cmd = clip_command(frames_dir, seconds)
    stamp = hashlib.sha256("\0".join(cmd).encode()).hexdigest()[:16]
    out = os.path.join(cache, "slow-line-clip-" + stamp)
    if os.path.exists(os.path.join(out, "manifest.mpd")):
        return out
    tmp = out + ".part"
    subprocess.run(["rm", "-rf", tmp], check=True)
    os.makedirs(tmp)
    r = subprocess.run(cmd, cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=900)
    if r.returncode != 0:
        sys.exit("slow_line: making the clip failed: " + printable(r.stderr[-2000:]))
    os.rename(tmp, out)
    return out


# --- reading the barcode from a sixel image -------------------------------

SIXEL_INTRO = re.compile(rb"\x1bP[0-9;]*q")
RASTER = re.compile(rb'"(\d+);(\d+);(\d+);(\d+)')
COLOUR = re.compile(rb"#(\d+)(?:;(\d+);(\d+);(\d+);(\d+))?")
REPEAT = re.compile(rb"!(\d+)")


class SixelBarcode:
    """Reads the frame number from the top bands of sixel images. Colour
    registers carry over from one image to the next, as on a terminal."""

    def __init__(self):
        self.palette = {}

    def frame_number(self, body, width=440, height=320):
        """body: the bytes after the introducer up to the string terminator.
        The frame number, or None when a bit's two rows do not disagree."""
        m = RASTER.match(body)
        pos = 0
        if m:
            width, height = int(m.group(3)), int(m.group(4))
            pos = m.end()
        ys = [(ROW_H // 2) * height // CLIP_H, (ROW_H + ROW_H // 2) * height // CLIP_H]
        xs = [(i * BOX_W + BOX_W // 2) * width // CLIP_W for i in range(BITS)]
        rows = {y: [None] * width for y in ys}
        last_band = max(ys) // 6
        band, x, colour = 0, 0, 0
        n = len(body)
        while pos < n and band <= last_band:
            c = body[pos]
            if c == 0x23:  # '#'
                m = COLOUR.match(body, pos)
                if not m:
                    pos += 1
                    continue
                colour = int(m.group(1))
                if m.group(2) is not None:
                    kind, a, b, cc = (int(g) for g in m.group(2, 3, 4, 5))
                    self.palette[colour] = luminance(kind, a, b, cc)
                pos = m.end()
                continue
            count = 1
            if c == 0x21:  # '!'
                m = REPEAT.match(body, pos)
                if not m or m.end() >= n:
                    pos += 1
                    continue
                count = int(m.group(1))
                pos = m.end()
                c = body[pos]
            pos += 1
            if c == 0x24:  # '$'
                x = 0
            elif c == 0x2D:  # '-'
                band += 1
                x = 0
            elif 0x3F <= c <= 0x7E:
                bits = c - 0x3F
                if bits:
                    for y, row in rows.items():
                        if y // 6 == band and bits >> (y % 6) & 1:
                            end = min(x + count, width)
                            if end > x:
                                row[x:end] = [colour] * (end - x)
                x += count
        number = 0
        for i, px in enumerate(xs):
            upper = self.bright(rows[ys[0]], px)
            lower = self.bright(rows[ys[1]], px)
            if upper is None or lower is None or upper == lower:
                return None
            number |= upper << i
        return number

    def bright(self, row, x):
        """1 for white, 0 for black, None when the pixels near x disagree."""
        seen = set()
        for dx in (-3, 0, 3):
            c = row[min(max(x + dx, 0), len(row) - 1)]
            if c is None or c not in self.palette:
                return None
            seen.add(1 if self.palette[c] > 50 else 0)
        return seen.pop() if len(seen) == 1 else None


def luminance(kind, a, b, c):
    """A colour register's lightness in percent (2: RGB in percent, 1: HLS)."""
    if kind == 2:
        return 0.299 * a + 0.587 * b + 0.114 * c
    if kind == 1:
        return b
    return 0


# --- the caller's terminal ------------------------------------------------

GROUND, ESC, ESC_INTER, CSI, STRING, STRING_ESC = range(6)
CONTROL = re.compile(rb"[\x00-\x1f\x7f]")


class Terminal:
    """The caller's terminal as far as the door can tell: it keeps the cursor
    and answers the queries a sixel terminal answers, in the order of the
    bytes it is given."""

    ROWS, COLS = 25, 80
    CELL_W, CELL_H = 8, 16
    DA1 = b"\x1b[?63;1;2;4;6;9;15;22c"  # a VT320 class terminal with sixel (4)

    def __init__(self):
        self.row = self.col = 1
        self.saved = (1, 1)
        self.wrap = True
        self.state = GROUND
        self.seq = bytearray()

    def feed(self, data):
        """The replies this terminal sends once it has drawn data, in order."""
        replies = []
        i, n = 0, len(data)
        while i < n:
            st = self.state
            if st == GROUND:
                m = CONTROL.search(data, i)
                end = m.start() if m else n
                if end > i:
                    self.text(data[i:end])
                if not m:
                    break
                b = data[end]
                i = end + 1
                if b == 0x1B:
                    self.state = ESC
                elif b == 0x0D:
                    self.col = 1
                elif b in (0x0A, 0x0B, 0x0C):
                    self.row = min(self.row + 1, self.ROWS)
                elif b == 0x08:
                    self.col = max(self.col - 1, 1)
                elif b == 0x09:
                    self.col = min((self.col - 1) // 8 * 8 + 9, self.COLS)
            elif st == ESC:
                b = data[i]
                i += 1
                self.state = GROUND
                if b == 0x5B:  # '['
                    self.state = CSI
                    self.seq = bytearray()
                elif b in (0x50, 0x5D, 0x5F, 0x5E, 0x58):  # DCS, OSC, APC, PM, SOS
                    self.state = STRING
                elif b == 0x37:
                    self.saved = (self.row, self.col)
                elif b == 0x38:
                    self.row, self.col = self.saved
                elif b == 0x63:
                    self.row = self.col = 1
                elif 0x20 <= b <= 0x2F:
                    self.state = ESC_INTER
            elif st == ESC_INTER:
                if not 0x20 <= data[i] <= 0x2F:
                    self.state = GROUND
                i += 1
            elif st == CSI:
                b = data[i]
                i += 1
                if 0x40 <= b <= 0x7E:
                    self.state = GROUND
                    r = self.csi(bytes(self.seq), b)
                    if r:
                        replies.append(r)
                elif b == 0x1B:
                    self.state = ESC
                elif b < 0x20 or len(self.seq) > 64:
                    self.state = GROUND
                else:
                    self.seq.append(b)
            elif st == STRING:
                # OSC may also end with BEL; sixel data holds no ESC.
                j = data.find(b"\x1b", i)
                k = data.find(b"\x07", i)
                if k >= 0 and (j < 0 or k < j):
                    self.state = GROUND
                    i = k + 1
                elif j < 0:
                    break
                else:
                    self.state = STRING_ESC
                    i = j + 1
            elif st == STRING_ESC:
                self.state = GROUND
                if data[i] == 0x5C:
                    i += 1
                else:
                    self.state = ESC  # an ESC that cancels the string starts a sequence
        return replies

    def text(self, chunk):
        cells = sum(1 for b in chunk if not 0x80 <= b <= 0xBF)  # UTF-8: one cell a character
        col = self.col + cells
        if col > self.COLS:
            if self.wrap:
                self.row = min(self.row + (col - 1) // self.COLS, self.ROWS)
                col = (col - 1) % self.COLS + 1
            else:
                col = self.COLS
        self.col = col

    def csi(self, seq, final):
        marker = seq[:1] if seq[:1] in (b"?", b"<", b"=", b">") else b""
        body = seq[len(marker):]
        try:
            nums = [int(p) if p else 0 for p in body.split(b";")] if body else []
        except ValueError:
            return None

        def arg(k, default=1):
            return nums[k] if len(nums) > k and nums[k] > 0 else default

        if marker == b"":
            if final in (0x48, 0x66):  # H, f
                self.row = min(arg(0), self.ROWS)
                self.col = min(arg(1), self.COLS)
            elif final == 0x41:
                self.row = max(self.row - arg(0), 1)
            elif final == 0x42:
                self.row = min(self.row + arg(0), self.ROWS)
            elif final == 0x43:
                self.col = min(self.col + arg(0), self.COLS)
            elif final == 0x44:
                self.col = max(self.col - arg(0), 1)
            elif final == 0x47:
                self.col = min(arg(0), self.COLS)
            elif final == 0x64:
                self.row = min(arg(0), self.ROWS)
            elif final == 0x73:
                self.saved = (self.row, self.col)
            elif final == 0x75:
                self.row, self.col = self.saved
            elif final == 0x6E and body == b"5":
                return b"\x1b[0n"
            elif final == 0x6E and body == b"6":
                return b"\x1b[%d;%dR" % (self.row, self.col)
            elif final == 0x63 and body in (b"", b"0"):
                return self.DA1
            elif final == 0x74 and body == b"18":
                return b"\x1b[8;%d;%dt" % (self.ROWS, self.COLS)
            elif final == 0x74 and body == b"16":
                return b"\x1b[6;%d;%dt" % (self.CELL_H, self.CELL_W)
            elif final == 0x74 and body == b"14":
                return b"\x1b[4;%d;%dt" % (self.ROWS * self.CELL_H, self.COLS * self.CELL_W)
        elif marker == b"?":
            if final == 0x53 and nums[:2] == [2, 1]:
                return b"\x1b[?2;0;%d;%dS" % (self.COLS * self.CELL_W, self.ROWS * self.CELL_H)
            if final == 0x53 and nums[:2] == [1, 1]:
                return b"\x1b[?1;0;256S"
            if final in (0x68, 0x6C) and 7 in nums:
                self.wrap = final == 0x68
        return None


# --- the line -------------------------------------------------------------

class Line:
    """Carries the door's output from the pty master to the terminal at rate
    bytes a second, through a buffer of buffer_bytes (0: none but the pty's
    own), and the terminal's replies and the caller's keys back at once."""

    TICK = 0.004
    BURST = 0.05  # seconds of line an idle line may send at once when bytes come

    def __init__(self, fd, rate, buffer_bytes, terminal):
        self.fd, self.rate, self.cap, self.term = fd, rate, buffer_bytes, terminal
        self.log = bytearray()     # every byte delivered to the terminal
        self.ends = []             # per delivery: offset after it in log
        self.times = []            # per delivery: when it was delivered
        self.replies = []          # (time, bytes) sent back
        self.lock = threading.Lock()        # log, ends, times
        self.write_lock = threading.Lock()  # the master's input side
        self.cond = threading.Condition()   # the buffer
        self.buffer = bytearray()
        self.eof = False
        self.stopped = False
        self.threads = [threading.Thread(target=self.deliver, daemon=True)]
        if self.cap:
            self.threads.append(threading.Thread(target=self.fill, daemon=True))

    def start(self):
        for t in self.threads:
            t.start()

    def stop(self):
        self.stopped = True
        with self.cond:
            self.cond.notify_all()
        for t in self.threads:
            t.join(5)

    def send(self, data):
        with self.write_lock:
            try:
                os.write(self.fd, data)
            except OSError:
                pass

    def delivered(self):
        with self.lock:
            return len(self.log)

    def find(self, pattern, start):
        """(offset, match) of the first match of a compiled pattern in what
        was delivered from start on, or None; and the length delivered."""
        with self.lock:
            m = pattern.search(self.log, start)
            n = len(self.log)
        return ((m.start(), m) if m else None), n

    def time_of(self, offset):
        """When the byte at offset was delivered."""
        with self.lock:
            k = bisect.bisect_right(self.ends, offset)
            return self.times[min(k, len(self.times) - 1)]

    def read_pty(self, n):
        try:
            return os.read(self.fd, n)
        except BlockingIOError:
            return b""
        except OSError as e:
            if e.errno == errno.EIO:  # the door closed its side
                self.eof = True
                return b""
            raise

    def fill(self):
        while not self.stopped and not self.eof:
            with self.cond:
                while len(self.buffer) >= self.cap and not self.stopped:
                    self.cond.wait(0.1)
                room = self.cap - len(self.buffer)
            if self.stopped:
                return
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if not r:
                continue
            data = self.read_pty(min(room, 65536))
            if data:
                with self.cond:
                    self.buffer += data

    def take(self, n):
        if not self.cap:
            return self.read_pty(n)
        with self.cond:
            data = bytes(self.buffer[:n])
            del self.buffer[:n]
            self.cond.notify_all()
        return data

    def deliver(self):
        burst = max(self.rate * self.BURST, 64)
        tokens, last = 0.0, time.monotonic()
        while not self.stopped:
            now = time.monotonic()
            tokens = min(burst, tokens + self.rate * (now - last))
            last = now
            n = int(tokens)
            data = self.take(n) if n > 0 else b""
            if data:
                tokens -= len(data)
                replies = self.term.feed(data)
                with self.lock:
                    self.log += data
                    self.ends.append(len(self.log))
                    self.times.append(now)
                for r in replies:
                    self.replies.append((now, r))
                    self.send(r)
            elif self.eof and (not self.cap or not self.buffer):
                return
            time.sleep(self.TICK)


# --- the browser ----------------------------------------------------------

# Longer than any pattern looked for in the delivered bytes.
SEARCH_OVERLAP = 64
LINK = re.compile(rb"http://127\.0\.0\.1:(\d{1,5})/a/([0-9a-f]{8})")
MP3_BITRATES = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
                2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
MP3_RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


class MP3Frames:
    """Splits an MP3 byte stream into frames: (bytes, seconds) per frame."""

    def __init__(self):
        self.buf = bytearray()
        self.tag_left = None  # ID3v2 bytes still to skip; None before the start is seen

    def feed(self, data):
        self.buf += data
        out = []
        if self.tag_left is None:
            if len(self.buf) < 10:
                return out
            self.tag_left = 0
            if self.buf[:3] == b"ID3":
                s = self.buf[6:10]
                self.tag_left = 10 + (s[0] << 21 | s[1] << 14 | s[2] << 7 | s[3]) + (10 if self.buf[5] & 0x10 else 0)
        if self.tag_left:
            k = min(self.tag_left, len(self.buf))
            del self.buf[:k]
            self.tag_left -= k
        pos = 0
        while len(self.buf) - pos >= 4:
            h = self.buf[pos:pos + 4]
            version = h[1] >> 3 & 3
            layer = h[1] >> 1 & 3
            bi = h[2] >> 4
            si = h[2] >> 2 & 3
            if h[0] != 0xFF or h[1] & 0xE0 != 0xE0 or version == 1 or layer != 1 or bi in (0, 15) or si == 3:
                pos += 1
                continue
            rate = MP3_RATES[version][si]
            mpeg1 = version == 3
            kbps = MP3_BITRATES[1 if mpeg1 else 2][bi]
            size = (144 if mpeg1 else 72) * kbps * 1000 // rate + (h[2] >> 1 & 1)
            if len(self.buf) - pos < size:
                break
            out.append((size, (1152 if mpeg1 else 576) / rate))
            pos += size
        del self.buf[:pos]
        return out


class Browser(threading.Thread):
    """Reads the sound link as a browser does, noting when each MP3 frame
    arrived."""

    def __init__(self, port, token):
        super().__init__(daemon=True)
        self.port, self.token = port, token
        self.frames = []  # (time it arrived, seconds of sound)
        self.error = None
        self.status = None

    def run(self):
        try:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)
            conn.request("GET", "/a/" + self.token, headers={
                "User-Agent": "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0",
                "Accept": "audio/webm,audio/ogg,audio/wav,audio/*;q=0.9,application/ogg;q=0.7,*/*;q=0.5",
                "Range": "bytes=0-"})
            resp = conn.getresponse()
            self.status = resp.status
            mp3 = MP3Frames()
            while True:
                try:
                    data = resp.read1(4096)
                except http.client.IncompleteRead:
                    break  # the door closes the link when the playback ends, without a last chunk
                if not data:
                    break
                now = time.monotonic()
                for _, secs in mp3.feed(data):
                    self.frames.append((now, secs))
            conn.close()
        except (OSError, http.client.HTTPException) as e:
            self.error = str(e)


def silent_seconds(frames, start, end):
    """Seconds within [start, end] in which a player that plays every frame
    as soon as it has it, in order and in real time, had nothing to play."""
    playing = 0.0
    clock = None  # when the sound held so far runs out
    for at, secs in frames:
        if clock is None or at > clock:
            clock = at
        a, b = max(clock, start), min(clock + secs, end)
        if b > a:
            playing += b - a
        clock += secs
    return (end - start) - playing


# --- one playback ---------------------------------------------------------

def printable(text):
    """Text from a tool or the door, with every byte outside printable ASCII
    escaped."""
    if isinstance(text, str):
        text = text.encode("utf-8", "replace")
    return "".join(ch if 32 <= ord(ch) < 127 else "\\x%02x" % ord(ch) for ch in text.decode("latin-1"))


class CpuMeter(threading.Thread):
    """The processor time of the door and every tool under it, sampled four
    times a second: each live process's own and its reaped children's time
    from /proc, found through the door's descendants."""

    TICK = os.sysconf("SC_CLK_TCK")

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.stopped = pid, [], threading.Event()

    @staticmethod
    def seconds(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            # utime, stime, cutime, cstime: fields 14-17, here 11-14 after the name.
            return sum(int(x) for x in fields[11:15]) / CpuMeter.TICK
        except (OSError, IndexError, ValueError):
            return 0.0

    @staticmethod
    def children(pid):
        kids = []
        try:
            for tid in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                    kids += [int(x) for x in f.read().split()]
        except (OSError, ValueError):
            pass
        return kids

    def total(self):
        seen, todo, cpu = set(), [self.pid], 0.0
        while todo:
            p = todo.pop()
            if p in seen:
                continue
            seen.add(p)
            cpu += self.seconds(p)
            todo += self.children(p)
        return cpu

    def run(self):
        while not self.stopped.wait(0.25):
            self.samples.append((time.monotonic(), self.total()))

    def at(self, t):
        """The door's processor seconds by moment t (the last sample before)."""
        i = bisect.bisect_right([s[0] for s in self.samples], t)
        return self.samples[i - 1][1] if i else 0.0


class Run:
    def __init__(self, args, url, rate, buffer_bytes):
        self.args, self.url, self.rate, self.buffer_bytes = args, url, rate, buffer_bytes
        self.label = "%s%s" % (rate_text(rate), " +%d KiB" % (buffer_bytes // 1024) if buffer_bytes else "")
        self.notes = []

    def wait_for(self, line, door, pattern, start, limit, also=None):
        """(offset, match) of pattern in what the line delivered from start
        on, waiting at most limit seconds; None if it did not come."""
        until = time.monotonic() + limit
        while time.monotonic() < until:
            done = line.eof and door.poll() is not None and not line.buffer
            found, scanned = line.find(pattern, start)
            if found or done:
                return found
            start = max(start, scanned - SEARCH_OVERLAP)
            if also:
                also()
            time.sleep(0.02)
        return None

    def play(self, work):
        lib = os.path.join(work, "streams.json")
        with open(lib, "w") as f:
            json.dump([{"title": "clip", "url": self.url}], f)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VIDLARK_")}
        env.update(VIDLARK_LIBRARY_PATH=lib, VIDLARK_AUDIO_PORT="0", VIDLARK_HOSTNAME="127.0.0.1", TMPDIR=work,
                   HOME=work, TERM="xterm")
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", Terminal.ROWS, Terminal.COLS,
                                                           Terminal.COLS * Terminal.CELL_W,
                                                           Terminal.ROWS * Terminal.CELL_H))
        fl = fcntl.fcntl(master, fcntl.F_GETFL)
        fcntl.fcntl(master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        door = subprocess.Popen([self.args.door, "-L"], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                env=env, cwd=work, start_new_session=True)
        os.close(slave)
        cpu = CpuMeter(door.pid)
        cpu.start()
        term = Terminal()
        line = Line(master, self.rate, self.buffer_bytes, term)
        line.start()
        browser = None
        r = {"line": self.label, "rate": self.rate, "buffer": self.buffer_bytes}
        try:
            r.update(self.drive(line, door))
            browser = self.browser
        finally:
            cpu.stopped.set()
            cpu.join()
            self.finish(door, line)
            os.close(master)
        if "t0" in r and "pressed" in r:
            tq = r.get("tq", r["t0"])
            # The start: from the key to the first picture (yt-dlp and
            # ffmpeg starting); then the playing, per second of the line.
            r["start_cpu"] = cpu.at(r["t0"]) - cpu.at(r["pressed"])
            if tq > r["t0"] + 1:
                r["cpu_pct"] = 100 * (cpu.at(tq) - cpu.at(r["t0"])) / (tq - r["t0"])
        r["cell"] = "%dx%d" % (Terminal.CELL_W, Terminal.CELL_H)
        if browser:
            browser.join(10)
            r["browser_status"] = browser.status
            if browser.error:
                self.notes.append("browser: " + printable(browser.error))
        r.update(self.analyse(line, term, browser, r))
        r["notes"] = self.notes
        log = os.path.join(work, "vidlark.log")
        if os.path.exists(log):
            with open(log, "rb") as f:
                r["door_log"] = f.read().decode("utf-8", "replace")
        return r

    def drive(self, line, door):
        out = {}
        self.browser = None
        tv = re.compile(rb"NO SIGNAL")
        if not self.wait_for(line, door, tv, 0, 60):
            self.notes.append("the idle TV did not come")
            return out
        at = line.delivered()
        line.send(b"l\r")
        if not self.wait_for(line, door, re.compile(rb"clip"), at, 60):
            self.notes.append("the library did not come")
            return out
        at = line.delivered()
        pressed = time.monotonic()
        line.send(b"1")

        searched = [at]

        def look_for_link():
            if self.browser is None:
                found, scanned = line.find(LINK, searched[0])
                searched[0] = max(searched[0], scanned - SEARCH_OVERLAP)
                if found:
                    port = int(found[1].group(1))
                    if 0 < port < 65536:
                        self.browser = Browser(port, found[1].group(2).decode())
                        self.browser.start()

        first = self.wait_for(line, door, SIXEL_INTRO, at, 120, look_for_link)
        look_for_link()
        if not first:
            self.notes.append("no picture came")
            return out
        t0 = line.time_of(first[0])
        out["t0"] = t0
        out["pressed"] = pressed
        out["start_wait"] = t0 - pressed
        # The schedule of the measurement: Q at a fixed moment of the playback.
        while time.monotonic() < t0 + self.args.play and door.poll() is None:
            look_for_link()
            time.sleep(0.05)
        at = line.delivered()
        out["q_offset"] = at
        out["tq"] = time.monotonic()
        line.send(b"q")
        found = self.wait_for(line, door, tv, at, self.args.q_limit)
        if found:
            out["tv"] = line.time_of(found[0] + len(b"NO SIGNAL") - 1)
        else:
            self.notes.append("no idle TV within %d s of Q" % self.args.q_limit)
        return out

    def finish(self, door, line):
        line.send(b"q\r")
        try:
            door.wait(15 if not line.cap else 60)
        except subprocess.TimeoutExpired:
            door.terminate()
            try:
                door.wait(10)
            except subprocess.TimeoutExpired:
                door.kill()
                door.wait()
        line.stop()

    def analyse(self, line, term, browser, r):
        a = {}
        if "t0" not in r:
            return a
        t0 = r["t0"]
        tq = r.get("tq", t0)
        reader = SixelBarcode()
        pictures = []  # (time completed, frame number or None)
        log = bytes(line.log)
        for m in SIXEL_INTRO.finditer(log):
            end = log.find(b"\x1b\\", m.end())
            if end < 0:
                break
            n = reader.frame_number(log[m.end():end])
            pictures.append((line.time_of(end + 1), n, end + 2 - m.start()))
        unread = sum(1 for _, n, _ in pictures if n is None)
        if unread:
            self.notes.append("%d of %d pictures had no readable number" % (unread, len(pictures)))
        a["pictures"] = len(pictures)
        a["unread"] = unread
        shown = [t for t, _, _ in pictures if t0 <= t <= tq]
        a["fps"] = len(shown) / (tq - t0) if tq > t0 else None
        for s in (10, 20, 30):
            upto = [n for t, n, _ in pictures if t <= t0 + s and n is not None]
            a["lag%d" % s] = (s - upto[-1] / CLIP_FPS) if upto and t0 + s <= tq else None
        a["q_to_tv"] = r["tv"] - tq if "tv" in r else None
        q = r.get("q_offset", len(log))
        with line.lock:
            k0 = bisect.bisect_left(line.times, t0)
            k1 = bisect.bisect_right(line.times, tq)
            first = line.ends[k0 - 1] if k0 > 0 else 0
            last = line.ends[k1 - 1] if k1 > 0 else 0
        a["line_bps"] = (last - first) / (tq - t0) if tq > t0 else None
        a["status_replies"] = sum(1 for t, b in line.replies if t0 <= t and (b == b"\x1b[0n" or b.endswith(b"R")))
        a["bytes_after_q"] = len(log) - q
        if browser and browser.frames:
            a["silent"] = silent_seconds(browser.frames, t0, tq)
            a["sound_received"] = sum(s for _, s in browser.frames)
        else:
            a["silent"] = None
            if browser is None:
                self.notes.append("no browser link was shown")
        a["window"] = tq - t0
        a["picture_bytes"] = sum(b for _, _, b in pictures) / len(pictures) if pictures else None
        # Per picture: seconds from t0 to its last byte, frame number, bytes.
        a["timeline"] = [[round(t - t0, 3), n, b] for t, n, b in pictures]
        return a


def rate_text(rate):
    return "%g MB/s" % (rate / 1e6) if rate >= 1e6 else "%g kB/s" % (rate / 1e3)


def parse_rate(text):
    m = re.fullmatch(r"([0-9.]+)\s*([kKmM]?)", text.strip())
    if not m:
        raise argparse.ArgumentTypeError("not a rate: %r" % text)
    v = float(m.group(1)) * {"": 1, "k": 1e3, "K": 1e3, "m": 1e6, "M": 1e6}[m.group(2)]
    if not 100 <= v <= 1e9:
        raise argparse.ArgumentTypeError("rate out of range: %r" % text)
    return int(v)


def cell(v, fmt="%.1f"):
    return "-" if v is None else fmt % v


TABLE_HEAD = ("| line | buffer | fps shown | lag at 10 s | 20 s | 30 s | Q to TV (s) | browser silent (s) | "
              "line bytes/s | status replies | cell | picture bytes | CPU % | start CPU s |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")


def table_row(r):
    q = r.get("q_to_tv")
    return "| %s | %s | %s | %s | %s | %s | %s | %s of %s | %s | %s | %s | %s | %s | %s |" % (
        rate_text(r["rate"]), "%d KiB" % (r["buffer"] // 1024) if r["buffer"] else "none", cell(r.get("fps"), "%.2f"),
        cell(r.get("lag10")), cell(r.get("lag20")), cell(r.get("lag30")),
        cell(q, "%.2f") if q is not None else ">%d" % r.get("q_limit", 0), cell(r.get("silent")),
        cell(r.get("window"), "%.0f"), cell(r.get("line_bps"), "%.0f"), r.get("status_replies", "-"),
        r.get("cell", "8x16"), cell(r.get("picture_bytes"), "%.0f"), cell(r.get("cpu_pct")), cell(r.get("start_cpu"), "%.2f"))


def check(args):
    """The measuring parts against what they must read: pictures of the clip
    from another sixel encoder (img2sixel), an MP3 stream from ffmpeg, a
    terminal's replies fed whole and byte by byte, the silence of a few
    arrival patterns. Returns the number of failures."""
    failed, checked = [], [0]

    def expect(what, got, want):
        checked[0] += 1
        if got != want:
            failed.append("%s: got %r, want %r" % (what, got, want))

    def number_in(picture):
        six = subprocess.run(["img2sixel", "-p", "31", picture], check=True, stdout=subprocess.PIPE,
                             timeout=60).stdout
        m = SIXEL_INTRO.search(six)
        return SixelBarcode().frame_number(six[m.end():six.index(b"\x1b\\", m.end())])

    clip = make_clip(args.cache, args.frames, args.clip_seconds)
    with tempfile.TemporaryDirectory(prefix="vidlark-slow-line-check-") as work:
        for n in (0, 1, 2, 37, 500, args.clip_seconds * CLIP_FPS - 1):
            png = os.path.join(work, "%d.png" % n)
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", os.path.join(clip, "manifest.mpd"), "-vf",
                            "select=eq(n\\,%d),scale=440:320:flags=bicubic" % n, "-frames:v", "1", png],
                           check=True, timeout=120)
            expect("barcode of frame %d" % n, number_in(png), n)
        # A picture without the strip has no number.
        expect("barcode of a picture without one", number_in(os.path.join(args.frames, PHOTOGRAPHS[0] + ".ppm")),
               None)
        mp3 = os.path.join(work, "a.mp3")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                        "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", mp3], check=True, timeout=60)
        data = open(mp3, "rb").read()
        split, got, k = MP3Frames(), 0.0, 0
        for size in [1, 2, 7, 10, 417, 418, 4096] * 100:
            got += sum(sec for _, sec in split.feed(data[k:k + size]))
            k += size
        # ffmpeg's first frame is its information frame; the encoder adds
        # up to two frames of its own delay and padding.
        expect("seconds of a 3 s MP3", 3.0 <= got <= 3.0 + 4 * 1152 / 44100, True)

        # The status report through the line: a program on the pty writes
        # 60000 bytes and the query, then waits for the answer. At 100 kB/s
        # it cannot come sooner than 0.6 s after the write began, less the
        # line's burst.
        for buffer_bytes in (0, 512 * 1024):
            took = os.path.join(work, "took")
            asker = ("import os, sys, time, tty\n"
                     "tty.setraw(0)\n"
                     "t = time.monotonic()\n"
                     "os.write(1, b'x' * 60000 + b'\\x1b[5n')\n"
                     "got = b''\n"
                     "while not got.endswith(b'\\x1b[0n'):\n"
                     "    got += os.read(0, 64)\n"
                     "open(sys.argv[1], 'w').write('%f' % (time.monotonic() - t))\n")
            master, slave = os.openpty()
            fcntl.fcntl(master, fcntl.F_SETFL, fcntl.fcntl(master, fcntl.F_GETFL) | os.O_NONBLOCK)
            p = subprocess.Popen([sys.executable, "-c", asker, took], stdin=slave, stdout=slave,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(slave)
            line = Line(master, 100000, buffer_bytes, Terminal())
            line.start()
            try:
                p.wait(60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            line.stop()
            os.close(master)
            waited = float(open(took).read()) if os.path.exists(took) else None
            expect("the status report behind %d bytes of buffer came after its bytes" % buffer_bytes,
                   waited is not None and waited >= 0.6 - Line.BURST, True)
            if os.path.exists(took):
                os.remove(took)

    probe = (b"\x1b7\x1b[1;1H\xc3\xa9\x1b[6n\x1b[1;1H  \x1b[999;999H\x1b[6n\x1b8\x1b[18t\x1b[16t\x1b[14t"
             b"\x1b[?2;1;0S\x1b_SyncTERM:Q;JXL\x1b\\\x1b[<c\x1b[c\x1b[3;9H\x1bP0;0;8q\"1;1;4;6#0~~[5n[6n~~\x1b\\"
             b"\x1b[5n\x1b[24;20Hab\x1b[6n")
    want = [b"\x1b[1;2R", b"\x1b[25;80R", b"\x1b[8;25;80t", b"\x1b[6;16;8t", b"\x1b[4;400;640t",
            b"\x1b[?2;0;640;400S", Terminal.DA1, b"\x1b[0n", b"\x1b[24;22R"]
    expect("replies to the queries, fed whole", Terminal().feed(probe), want)
    t, got = Terminal(), []
    for i in range(len(probe)):
        got += t.feed(probe[i:i + 1])
    expect("replies to the queries, fed byte by byte", got, want)

    cases = [  # (arrivals as (time, seconds), window, silent seconds)
        ([], (0, 10), 10),
        ([(0, 10)], (0, 10), 0),
        ([(2, 3)], (0, 10), 7),
        ([(0, 1), (5, 1)], (0, 10), 8),
        ([(0, 1), (9.5, 1)], (0, 10), 8.5),     # sound that comes late plays late, past the window's end
        ([(0, 2), (1, 2), (2, 2)], (0, 10), 4),  # sound that came early plays on
        ([(-5, 6)], (0, 10), 9),                 # what played before the window is not counted
    ]
    for frames, (a, b), want_silent in cases:
        expect("silence of %r" % frames, round(silent_seconds(frames, a, b), 6), want_silent)
    for f in failed:
        print("slow_line check: " + f, file=sys.stderr)
    print("slow_line check: %d passed, %d failed" % (checked[0] - len(failed), len(failed)))
    return len(failed)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("door", nargs="?", help="the vidlark binary to measure")
    ap.add_argument("--check", action="store_true", help="check the measuring parts and end (needs no door)")
    ap.add_argument("--rates", type=lambda s: [parse_rate(x) for x in s.split(",")],
                    default=[1000000, 256000, 128000, 57600, 14400],
                    help="line rates in bytes a second, k and M allowed (default 1M,256k,128k,57.6k,14.4k)")
    ap.add_argument("--buffers", type=lambda s: [int(x) for x in s.split(",")], default=[0, 512],
                    help="buffers between the pty and the line in KiB, 0 for none (default 0,512)")
    ap.add_argument("--play", type=float, default=32, help="seconds from the first picture to Q (default 32)")
    ap.add_argument("--q-limit", type=int, default=150, help="longest wait for the idle TV after Q (default 150)")
    ap.add_argument("--clip-seconds", type=int, default=45, help="length of the clip (default 45)")
    ap.add_argument("--frames", default=os.path.join(ROOT, "build", "bench-cache", "frames"),
                    help="bench/make_frames.sh's folder")
    ap.add_argument("--cache", default=os.path.join(ROOT, "build", "bench-cache"), help="where the clip is kept")
    ap.add_argument("--cell", default="8x16", help="the terminal's cell in pixels, WxH (default 8x16: SyncTERM's)")
    ap.add_argument("--table", metavar="JSON", help="print the table of runs kept by --json and end")
    ap.add_argument("--json", help="write every run's figures, picture timeline and door log here")
    args = ap.parse_args()
    if args.table:
        with open(args.table) as f:
            print(TABLE_HEAD)
            for r in json.load(f):
                print(table_row(r))
        return
    if args.check:
        sys.exit(1 if check(args) else 0)
    if not args.door:
        ap.error("the door binary is needed")
    args.door = os.path.abspath(args.door)
    if not 12 <= args.play <= 600 or not 1 <= args.q_limit <= 3600 or not 10 <= args.clip_seconds <= 600:
        sys.exit("slow_line: --play, --q-limit or --clip-seconds out of range")
    if args.play + 3 > args.clip_seconds:
        sys.exit("slow_line: the clip must last at least 3 s longer than --play")
    if args.clip_seconds * CLIP_FPS >= 1 << BITS:
        sys.exit("slow_line: the barcode holds %d frames" % (1 << BITS))
    if any(not 0 <= b <= 1 << 20 for b in args.buffers):
        sys.exit("slow_line: a buffer is out of range")
    m = re.fullmatch(r"(\d{1,2})x(\d{1,2})", args.cell)
    if not m or not 4 <= int(m.group(1)) <= 40 or not 8 <= int(m.group(2)) <= 80:
        sys.exit("slow_line: --cell takes WxH, 4 to 40 by 8 to 80 pixels")
    Terminal.CELL_W, Terminal.CELL_H = int(m.group(1)), int(m.group(2))
    clip = make_clip(args.cache, args.frames, args.clip_seconds)
    server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                               clip, "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    results = []
    try:
        port = int(re.search(rb" port (\d+)", server.stdout.readline()).group(1))
        url = "http://127.0.0.1:%d/manifest.mpd" % port
        print(TABLE_HEAD)
        for buf in args.buffers:
            for rate in args.rates:
                run = Run(args, url, rate, buf * 1024)
                with tempfile.TemporaryDirectory(prefix="vidlark-slow-line-") as work:
                    r = run.play(work)
                r["q_limit"] = args.q_limit
                results.append(r)
                print(table_row(r), flush=True)
                for n in r["notes"]:
                    print("    %s: %s" % (r["line"], n), file=sys.stderr, flush=True)
    finally:
        server.kill()
        server.wait()
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()
