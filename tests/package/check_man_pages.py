#!/usr/bin/env python3
"""The manual pages as man(1) renders them: without a warning, each with the
sections a reader looks for, and each naming every option its program's
--help lists, so that a page does not fall behind its program.

    check_man_pages.py MAN_DIR [TOOL_DIR]
"""

import os
import re
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]
PAGES = ["owlore", "owlore-export", "owlore-inspect", "owlore-say"]


def render(page):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    return result.returncode, result.stdout, result.stderr


def main():
    man_dir = sys.argv[1]
    tool_dir = sys.argv[2] if len(sys.argv) > 2 else None
    failures = []
    for name in PAGES:
        page = os.path.join(man_dir, name + ".1")
        status, text, warnings = render(page)
        if status != 0 or warnings:
            failures.append(f"{name}.1: status {status}, warnings:\n{warnings}")
            continue
        missing = [s for s in SECTIONS if not re.search(rf"^{s}$", text, re.M)]
        if missing:
            failures.append(f"{name}.1 lacks the sections {missing}")
        program = os.path.join(tool_dir, name) if tool_dir else None
        if program and os.path.exists(program):
            usage = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
            options = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", usage))
            # man renders a hyphen as itself under C.UTF-8.
            unnamed = sorted(o for o in options if o not in text)
            if unnamed:
                failures.append(f"{name}.1 does not describe {unnamed}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
