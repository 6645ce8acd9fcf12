#!/usr/bin/env python3
"""Prints the sixel benchmark's JSON output (median aggregates) as a table.

Times are CPU times: on a shared machine they leave out the time the
program waited for a core, for both encoders alike. The paired ratio is
libsixel's CPU time over ours with the two encodes run in turn, frame by
frame (the paired benchmark), so a drift in the machine's speed touches
both alike.

usage: bench/table.py build/sixel_bench.json
"""
import json
import sys


def main(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        stage, frame = b["run_name"].split("/", 1)
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
        rows.setdefault(frame, {})[stage] = dict(b, ms=b["cpu_time"] * scale)
    still = rows.pop("scene", {})
    print("| frame | quantise ms | dither ms | AVX2 dither ms | SSE2 dither ms | portable dither ms | encode ms | total ms | libsixel ms | ratio | paired ratio | bytes | libsixel bytes "
          "| bytes / libsixel's | PSNR dB | libsixel PSNR | blurred PSNR | libsixel blurred | blurred gain dB | allocs/frame |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for frame in sorted(rows):
        r = rows[frame]
        ours, theirs = r.get("total"), r.get("libsixel_total")
        def ms(stage):
            return "%.3f" % r[stage]["ms"] if stage in r else "-"
        def counter(row, name, fmt):
            return fmt % row[name] if row and name in row else "-"
        ratio = "1/%.1f" % (theirs["ms"] / ours["ms"]) if ours and theirs else "-"
        paired = r.get("paired")
        pairedRatio = "1/%.2f" % paired["ratio"] if paired and paired.get("ratio") else "-"
        both = ours and theirs and "bytes" in ours and "bytes" in theirs
        size = "%.3f" % (ours["bytes"] / theirs["bytes"]) if both else "-"
        gain = "%+.2f" % (ours["psnr_blur"] - theirs["psnr_blur"]) if both else "-"
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            frame, ms("quantise"), ms("dither"), ms("dither_avx2"), ms("dither_sse2"), ms("dither_portable"), ms("encode"), ms("total"), ms("libsixel_total"), ratio,
            pairedRatio,
            counter(ours, "bytes", "%d"), counter(theirs, "bytes", "%d"), size,
            counter(ours, "psnr", "%.2f"), counter(theirs, "psnr", "%.2f"),
            counter(ours, "psnr_blur", "%.2f"), counter(theirs, "psnr_blur", "%.2f"), gain,
            counter(ours, "allocs_per_frame", "%.0f")))
    if still:
        print()
        print("| still scene | flicker % | bytes per frame | blurred PSNR |")
        print("|---|---|---|---|")
        for stage in ("still_fresh", "still_following"):
            if stage in still:
                r = still[stage]
                print("| %s | %.2f | %d | %.2f |" % (stage.split("_", 1)[1], r["flicker_pct"], r["bytes"], r["psnr_blur"]))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
