#!/usr/bin/env python3
"""The import checker against objdump texts that must pass and must fail."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_imports  # noqa: E402

HEADER = """
The Import Tables (interpreted .idata section contents)
 vma:            Hint    Time      Forward  DLL       First
                 Table   Stamp     Chain    Name      Thunk
 0001e000       0001e0a0 00000000 00000000 0001f5c4 0001e2b4

"""


def table(dll, *names):
    rows = "".join(f"\t0001f0{i:02x}\t  {100 + i}  {n}\n" for i, n in enumerate(names))
    return f"\tDLL Name: {dll}\n\tvma:  Hint/Ord Member-Name Bound-To\n{rows}\n"


class ParseAndJudge(unittest.TestCase):
    def judge(self, text):
        return check_imports.problems(check_imports.parse_imports(text))

    def test_rows(self):
        rows = [
            ("windows 7 imports pass",
             table("KERNEL32.dll", "CreateProcessW", "InitializeProcThreadAttributeList")
             + table("msvcrt.dll", "malloc") + table("WS2_32.dll", "WSAStartup"), []),
            ("a Windows 8 function fails",
             table("KERNEL32.dll", "CreateProcessW", "GetSystemTimePreciseAsFileTime"),
             ["KERNEL32.dll!GetSystemTimePreciseAsFileTime: missing on Windows 7"]),
            ("an API set fails",
             table("api-ms-win-core-synch-l1-2-0.dll", "WaitOnAddress"),
             ["api-ms-win-core-synch-l1-2-0.dll: an API set, absent on Windows 7",
              "api-ms-win-core-synch-l1-2-0.dll!WaitOnAddress: missing on Windows 7"]),
            ("the universal CRT fails", table("ucrtbase.dll", "malloc"),
             ["ucrtbase.dll: the Universal CRT, absent on a bare Windows 7"]),
            ("a MinGW runtime DLL fails", table("libwinpthread-1.dll", "pthread_create"),
             ["libwinpthread-1.dll: not an allowed system DLL"]),
        ]
        for name, body, want in rows:
            with self.subTest(name):
                self.assertEqual(self.judge(HEADER + body), want)

    def test_every_table_and_name_is_read(self):
        imports = check_imports.parse_imports(
            HEADER + table("KERNEL32.dll", "A", "B", "C") + table("msvcrt.dll", "_exit"))
        self.assertEqual(imports, {"KERNEL32.dll": ["A", "B", "C"], "msvcrt.dll": ["_exit"]})


if __name__ == "__main__":
    unittest.main()
