#!/usr/bin/env python3
"""Fails when a Windows program imports a DLL or a function that Windows 7 lacks.

Reads the import tables from `objdump -p` of each program and prints them.
Exit status 0 when every program passes, 1 otherwise.
"""
import argparse
import re
import subprocess
import sys

# DLLs every Windows 7 installation has, and that the door and the installer
# are allowed to need. Anything else (a MinGW runtime DLL, the Universal CRT,
# an api-ms-win-* set) means the program does not start on a bare Windows 7.
ALLOWED_DLLS = {
    "kernel32.dll",
    "msvcrt.dll",
    "ws2_32.dll",
    "mswsock.dll",
    "advapi32.dll",
    "shell32.dll",
    "user32.dll",
    "ntdll.dll",
    "winhttp.dll",
    "crypt32.dll",
}

# Functions that arrived after Windows 7 (mostly Windows 8) and that MinGW's
# runtime, winpthreads or libstdc++ could pick up.
DENIED_FUNCTIONS = {
    "GetSystemTimePreciseAsFileTime",
    "CreateFile2",
    "CopyFile2",
    "WaitOnAddress",
    "WakeByAddressSingle",
    "WakeByAddressAll",
    "SetThreadDescription",
    "GetThreadDescription",
    "GetCurrentThreadStackLimits",
    "PrefetchVirtualMemory",
    "InitializeSynchronizationBarrier",
    "EnterSynchronizationBarrier",
    "DeleteSynchronizationBarrier",
    "GetOverlappedResultEx",
    "CreateFileMappingFromApp",
    "MapViewOfFileFromApp",
    "VirtualAllocFromApp",
    "SetDefaultDllDirectories",
    "AddDllDirectory",
    "RemoveDllDirectory",
    "GetPackageFamilyName",
    "GetCurrentPackageId",
    "SetThreadInformation",
    "GetProcessMitigationPolicy",
    "SetProcessMitigationPolicy",
    "DiscardVirtualMemory",
    "OfferVirtualMemory",
    "GetSystemFirmwareTable",
}


def parse_imports(text):
    """Maps each imported DLL (as written) to the list of its imported names."""
    imports = {}
    current = None
    for line in text.splitlines():
        m = re.match(r"\s*DLL Name:\s*(\S+)", line)
        if m:
            current = m.group(1)
            imports.setdefault(current, [])
            continue
        if current is None:
            continue
        if not line.strip():
            current = None
            continue
        # "\t0001f0d8\t  283  DeleteCriticalSection" or "<ordinal> 17" rows
        m = re.match(r"\s*[0-9a-fA-F]+\s+(\d+)\s+(\S+)\s*$", line)
        if m:
            imports[current].append(m.group(2))
        elif re.match(r"\s*[0-9a-fA-F]+\s+<none>\s+([0-9a-fA-F]+)\s*$", line):
            imports[current].append("#ordinal")
    return imports


def problems(imports):
    out = []
    for dll, names in sorted(imports.items()):
        low = dll.lower()
        if low.startswith("api-ms-win-") or low.startswith("ext-ms-"):
            out.append(f"{dll}: an API set, absent on Windows 7")
        elif low == "ucrtbase.dll":
            out.append(f"{dll}: the Universal CRT, absent on a bare Windows 7")
        elif low not in ALLOWED_DLLS:
            out.append(f"{dll}: not an allowed system DLL")
        for name in names:
            if name in DENIED_FUNCTIONS:
                out.append(f"{dll}!{name}: missing on Windows 7")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--objdump", required=True, help="the MinGW objdump for the programs' architecture")
    ap.add_argument("programs", nargs="+")
    args = ap.parse_args()
    failed = False
    for prog in args.programs:
        text = subprocess.run([args.objdump, "-p", prog], check=True, capture_output=True, text=True).stdout
        imports = parse_imports(text)
        if not imports:
            print(f"{prog}: no import table found", file=sys.stderr)
            failed = True
            continue
        print(f"{prog}:")
        for dll, names in sorted(imports.items(), key=lambda kv: kv[0].lower()):
            print(f"  {dll} ({len(names)}): {' '.join(sorted(names))}")
        for p in problems(imports):
            print(f"  PROBLEM {p}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
