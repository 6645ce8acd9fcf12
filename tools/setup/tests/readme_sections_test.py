#!/usr/bin/env python3
"""vidlark-setup's messages send the sysop to sections of the README by name
(README's "Section"); every name must be a heading there, and a row named in
brackets after "Troubleshooting" must be in its table.

usage: readme_sections_test.py README SOURCE...
"""
import re
import sys


def main():
    readme_path, sources = sys.argv[1], sys.argv[2:]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    headings = {m.group(1).strip() for m in re.finditer(r"^#{2,4} (.+)$", readme, re.M)}
    table = readme.split("## Troubleshooting", 1)[-1].split("\n## ", 1)[0]
    failures, seen = [], 0
    for path in sources:
        with open(path, encoding="utf-8") as f:
            # Literals split over lines join as the program prints them.
            text = re.sub(r'\\n"\s*"', " ", f.read())
            text = re.sub(r'\\n"\);\s*(?:say|put)\((?:out_?, )?"\s*', " ", text)
        for m in re.finditer(r'README\'s\s+(?:section\s+)?\\"([^"\\]+)\\"(?:\s+\(([^)]+)\))?', text):
            seen += 1
            name, row = m.group(1), m.group(2)
            if name not in headings:
                failures.append(f"{path}: no README section \"{name}\"")
            if row and (name != "Troubleshooting" or row not in table):
                failures.append(f"{path}: no row \"{row}\" in the README's \"{name}\"")
        for m in re.finditer(r"see README\b|README for", text):
            failures.append(f"{path}: a reference to the README that names no section: {m.group(0)!r}")
    if seen == 0:
        failures.append("no README reference found in the sources: the pattern is out of date")
    for f in failures:
        print(f)
    print(f"README sections named by vidlark-setup: {seen} checked, {len(failures)} wrong")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
