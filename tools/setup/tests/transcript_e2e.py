#!/usr/bin/env python3
"""Runs the real vidlark-setup against the loopback fixture server and compares
its whole console transcript with data/transcript_*.txt.

Natively the program is the Linux installer (data/transcript_linux_*.txt);
under wine64 it is the Windows one.

usage: transcript_e2e.py --setup PROGRAM --win7-repo OWNER/NAME
                         [--wine WINE64 --wineprefix DIR --ytdlp-ok EXE --ytdlp-broken EXE]

Natively the yt-dlp stand-ins are shell scripts; under wine64 they are small
Windows programs. Standard input is empty (already at its end) in every run.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
NIGHTLY = "yt-dlp/yt-dlp-nightly-builds"
QUICKJS_BYTES = b"MZ\x90\x00\xff stand-in for qjs, never run"
CONF_WIN7 = '     --extractor-args "youtube:player_client=android,web"\n'


def sha(b):
    return hashlib.sha256(b).hexdigest()


def release(tag, assets):
    return json.dumps({"tag_name": tag, "assets": [
        {"name": n, "browser_download_url": "{base}" + p, "size": 1, **({"digest": "sha256:" + d} if d else {})}
        for n, p, d in assets]})


class Server:
    def __init__(self, routes, workdir):
        path = os.path.join(workdir, "routes.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(routes, f)
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fixture_server.py"), path,
                                      os.path.join(workdir, "requests.log")], stdout=subprocess.PIPE)
        self.base = "http://127.0.0.1:" + self.proc.stdout.readline().decode().strip()

    def close(self):
        self.proc.kill()
        self.proc.wait()


def run_scenario(args, name, ytdlp, win7, qjs_published, cut=False):
    repo = args.win7_repo if win7 else NIGHTLY
    asset = "yt-dlp_x86_win7.exe" if win7 else "yt-dlp_x86.exe"
    qjs_assets = [("qjs-linux-x86_64", "/dl/qjs-linux-x86_64", sha(b"other"))]
    if qjs_published:
        qjs_assets.append(("qjs-windows-x86.exe", "/dl/qjs-windows-x86.exe", sha(QUICKJS_BYTES)))
    with tempfile.TemporaryDirectory(prefix="vidlark-setup-e2e-") as work:
        install = os.path.join(work, "install")
        os.mkdir(install)
        routes = {
            f"/repos/{repo}/releases/latest": {"template": True, "body": release("2025.06.30.1", [
                (asset, "/dl/" + asset, None), ("SHA2-256SUMS", "/dl/SHA2-256SUMS", None)])},
            "/dl/SHA2-256SUMS": {"body": f"{sha(ytdlp)}  {asset}\n"},
            "/dl/" + asset: {"status": 302, "location": "{base}/blob/ytdlp"},
            "/blob/ytdlp": {"body_hex": ytdlp.hex(), **({"cut_at": len(ytdlp) // 2} if cut else {})},
            "/repos/quickjs-ng/quickjs/releases/latest": {"template": True, "body": release("v0.10.1", qjs_assets)},
            "/dl/qjs-windows-x86.exe": {"body_hex": QUICKJS_BYTES.hex()},
        }
        if cut:
            with open(os.path.join(install, "yt-dlp.exe"), "wb") as f:
                f.write(b"old build")
        server = Server(routes, work)
        try:
            exe_name = "vidlark-setup-w7.exe" if win7 else os.path.basename(args.setup)
            program = os.path.join(install, exe_name)
            shutil.copy(args.setup, program)
            env = dict(os.environ, VIDLARK_SETUP_API_BASE=server.base)
            if args.wine:
                env.update(WINEPREFIX=args.wineprefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
                version = "win7" if win7 else "win10"
                subprocess.run([args.wine, "reg", "add", rf"HKCU\Software\Wine\AppDefaults\{exe_name}", "/v",
                                "Version", "/t", "REG_SZ", "/d", version, "/f"], env=env, check=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=300)
                cmd = [args.wine, program]
                shown_dir = "Z:" + install.replace("/", "\\")
                sep = "\\"
            else:
                cmd = [program]
                shown_dir, sep = install, "/"
            done = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        finally:
            server.close()
        if cut:
            return check_cut_download(done, install, exe_name, shown_dir, sep)
        with open(os.path.join(HERE, "data", f"transcript_{name}.txt"), encoding="utf-8") as f:
            expected = f.read()
        values = {"version": args.version, "dir": shown_dir, "sep": sep, "base": server.base, "ytdlp_repo": repo, "ytdlp_asset": asset,
                  "detected": "Windows 7 (or older)" if win7 else "Windows 8+",
                  "ytdlp_size": str(len(ytdlp)), "ytdlp_sha": sha(ytdlp),
                  "qjs_size": str(len(QUICKJS_BYTES)), "qjs_sha": sha(QUICKJS_BYTES),
                  "conf_extra": CONF_WIN7 if win7 else ""}
        for k, v in values.items():
            expected = expected.replace("{" + k + "}", v)
        got = done.stdout.decode("utf-8", errors="replace")
        failures = []
        if got != expected:
            import difflib
            failures.append("transcript differs:\n" + "".join(difflib.unified_diff(
                expected.splitlines(True), got.splitlines(True), "expected", "got")))
        if done.returncode != 0:
            failures.append(f"exit status {done.returncode}, stderr: {done.stderr.decode(errors='replace')}")
        files = sorted(f for f in os.listdir(install) if f != exe_name)
        want_files = ["yt-dlp.conf", "yt-dlp.exe"] + (["qjs-windows-x86.exe"] if qjs_published else [])
        if files != sorted(want_files):
            failures.append(f"files {files}, wanted {sorted(want_files)}")
        with open(os.path.join(install, "yt-dlp.exe"), "rb") as f:
            if f.read() != ytdlp:
                failures.append("yt-dlp.exe is not the downloaded stand-in")
        with open(os.path.join(install, "yt-dlp.conf"), "rb") as f:
            conf = f.read().decode()
        want_conf = f'--js-runtimes "quickjs:{shown_dir}{sep}qjs-windows-x86.exe"\r\n'
        if win7:
            want_conf += '--extractor-args "youtube:player_client=android,web"\r\n'
        if conf != want_conf:
            failures.append(f"yt-dlp.conf is {conf!r}, wanted {want_conf!r}")
        with open(os.path.join(work, "requests.log"), encoding="utf-8") as f:
            for line in f:
                if not line.rstrip("\n").endswith("\tvidlark-setup"):
                    failures.append("request without the User-Agent: " + line.strip())
        return failures


LINUX_BUILDS = {"x86_64": ("yt-dlp_linux", "qjs-linux-x86_64"), "aarch64": ("yt-dlp_linux_aarch64", "qjs-linux-aarch64")}


def is_executable(path):
    return os.stat(path).st_mode & 0o111 == 0o111


def run_linux_scenario(args, name, ytdlp, qjs_published, cut=False):
    """The Linux installer: into $HOME/.local/bin when no directory is named (success),
    else into the named one, which already holds an older yt-dlp and a yt-dlp.conf."""
    machine = os.uname().machine
    ytdlp_asset, qjs_asset = LINUX_BUILDS[machine]
    qjs_assets = [("qjs-windows-x86.exe", "/dl/qjs-windows-x86.exe", sha(b"other"))]
    if qjs_published:
        qjs_assets.append((qjs_asset, "/dl/" + qjs_asset, sha(QUICKJS_BYTES)))
    with tempfile.TemporaryDirectory(prefix="vidlark-setup-e2e-") as work:
        home = os.path.join(work, "home")
        os.mkdir(home)
        routes = {
            f"/repos/{NIGHTLY}/releases/latest": {"template": True, "body": release("2025.06.30.1", [
                ("yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", sha(b"windows")),
                (ytdlp_asset, "/dl/" + ytdlp_asset, None), ("SHA2-256SUMS", "/dl/SHA2-256SUMS", None)])},
            "/dl/SHA2-256SUMS": {"body": f"{sha(b'windows')}  yt-dlp_x86.exe\n{sha(ytdlp)}  {ytdlp_asset}\n"},
            "/dl/" + ytdlp_asset: {"status": 302, "location": "{base}/blob/ytdlp"},
            "/blob/ytdlp": {"body_hex": ytdlp.hex(), **({"cut_at": len(ytdlp) // 2} if cut else {})},
            "/repos/quickjs-ng/quickjs/releases/latest": {"template": True, "body": release("v0.10.1", qjs_assets)},
            "/dl/" + qjs_asset: {"body_hex": QUICKJS_BYTES.hex()},
        }
        old_conf = b"--no-mtime\n"
        if name == "success":
            install = os.path.join(home, ".local", "bin")
            argv = []
        else:
            install = os.path.join(work, "doors", "bin")
            os.makedirs(install)
            with open(os.path.join(install, "yt-dlp"), "wb") as f:
                f.write(b"old build")
            with open(os.path.join(install, "yt-dlp.conf"), "wb") as f:
                f.write(old_conf)
            argv = [install + "/"]
        server = Server(routes, work)
        try:
            env = dict(os.environ, VIDLARK_SETUP_API_BASE=server.base, HOME=home)
            done = subprocess.run([args.setup] + argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=600)
        finally:
            server.close()
        failures = []
        # On Linux a failed step makes the exit status 1; on Windows it stays 0.
        want_status = 0 if name == "success" else 1
        if done.returncode != want_status:
            failures.append(f"exit status {done.returncode}, wanted {want_status}, "
                            f"stderr: {done.stderr.decode(errors='replace')}")
        if cut:
            return failures + check_cut_download(done, install, "", install, "/", "yt-dlp.new.part", "yt-dlp",
                                                 want_status=1)
        with open(os.path.join(HERE, "data", f"transcript_linux_{name}.txt"), encoding="utf-8") as f:
            expected = f.read()
        values = {"version": args.version, "dir": install, "base": server.base, "machine": machine, "ytdlp_asset": ytdlp_asset,
                  "ytdlp_size": str(len(ytdlp)), "ytdlp_sha": sha(ytdlp), "qjs_asset": qjs_asset,
                  "qjs_size": str(len(QUICKJS_BYTES)), "qjs_sha": sha(QUICKJS_BYTES)}
        for k, v in values.items():
            expected = expected.replace("{" + k + "}", v)
        got = done.stdout.decode("utf-8", errors="replace")
        if got != expected:
            import difflib
            failures.append("transcript differs:\n" + "".join(difflib.unified_diff(
                expected.splitlines(True), got.splitlines(True), "expected", "got")))
        files = sorted(os.listdir(install))
        want_files = sorted(["yt-dlp", "yt-dlp.conf"] + ([qjs_asset] if qjs_published else []))
        if files != want_files:
            failures.append(f"files {files}, wanted {want_files}")
        with open(os.path.join(install, "yt-dlp"), "rb") as f:
            want = ytdlp if name == "success" else b"old build"
            if f.read() != want:
                failures.append(f"yt-dlp is not {want[:20]!r}...")
        if name == "success":
            for exe in ("yt-dlp", qjs_asset):
                if not is_executable(os.path.join(install, exe)):
                    failures.append(f"{exe} is not executable by everyone who may read it")
            with open(os.path.join(install, qjs_asset), "rb") as f:
                if f.read() != QUICKJS_BYTES:
                    failures.append(f"{qjs_asset} is not the downloaded stand-in")
        with open(os.path.join(install, "yt-dlp.conf"), "rb") as f:
            conf = f.read()
        want_conf = f'--js-runtimes "quickjs:{install}/{qjs_asset}"\n'.encode() if name == "success" else old_conf
        if conf != want_conf:
            failures.append(f"yt-dlp.conf is {conf!r}, wanted {want_conf!r}")
        with open(os.path.join(work, "requests.log"), encoding="utf-8") as f:
            for line in f:
                if not line.rstrip("\n").endswith("\tvidlark-setup"):
                    failures.append("request without the User-Agent: " + line.strip())
        return failures


def check_cut_download(done, install, exe_name, shown_dir, sep, part="yt-dlp.exe.part", dest="yt-dlp.exe",
                       want_status=0):
    """A download that breaks off halfway: the platform's error text varies, the outcome may not."""
    failures = []
    got = done.stdout.decode("utf-8", errors="replace")
    prefix = f"   FAILED: writing {shown_dir}{sep}{part}: "
    lines = [l for l in got.splitlines() if l.startswith("   FAILED: ")]
    if not lines or not lines[0].startswith(prefix) or len(lines[0]) == len(prefix):
        failures.append(f"first failure line {lines[:1]}, wanted one starting {prefix!r}")
    if "Done, but 1 step(s) failed: yt-dlp\n" not in got:
        failures.append("summary does not name yt-dlp alone:\n" + got)
    if done.returncode != want_status:
        failures.append(f"exit status {done.returncode}, wanted {want_status}")
    with open(os.path.join(install, dest), "rb") as f:
        if f.read() != b"old build":
            failures.append(f"the old {dest} was replaced")
    leftovers = [f for f in os.listdir(install) if f.endswith(".part") or f.endswith(".new")]
    if leftovers:
        failures.append(f"left behind: {leftovers}")
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setup", required=True)
    ap.add_argument("--win7-repo", required=True)
    ap.add_argument("--wine")
    ap.add_argument("--wineprefix")
    ap.add_argument("--ytdlp-ok")
    ap.add_argument("--ytdlp-broken")
    ap.add_argument("--version-file", required=True, help="the build's generated version.cpp")
    args = ap.parse_args()
    # The version the build wrote into the program, for the banner's line.
    with open(args.version_file, encoding="utf-8") as f:
        found = re.search(r'return "([^"]*)";', f.read())
    if not found:
        sys.exit("no version in " + args.version_file)
    args.version = found.group(1)
    if args.wine:
        ok = open(args.ytdlp_ok, "rb").read()
        broken = open(args.ytdlp_broken, "rb").read()
        os.makedirs(args.wineprefix, exist_ok=True)
    else:
        ok = b"#!/bin/sh\n[ \"$1\" = --version ] && echo 2025.06.30\n"
        broken = b"#!/bin/sh\necho 'cannot run here' >&2\nexit 3\n"
    scenarios = [("success", ok, False, True, False), ("partial", broken, bool(args.wine), False, False),
                 ("cut download", ok + b"\0" * 300000, False, True, True)]
    if not args.wine and os.uname().machine not in LINUX_BUILDS:
        print(f"skipped: no QuickJS build is published for {os.uname().machine}")
        return 0
    failed = False
    for name, ytdlp, win7, qjs, cut in scenarios:
        if args.wine:
            problems = run_scenario(args, name, ytdlp, win7, qjs, cut)
        else:
            problems = run_linux_scenario(args, name, ytdlp, qjs, cut)
        print(f"{name}: {'ok' if not problems else 'FAILED'}")
        for p in problems:
            print("  " + p)
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
