#!/usr/bin/env python3
"""The Debian package that `cpack -G DEB` makes of a build tree: its files,
its fields and dependencies as dpkg-deb reads them, and its desktop entry and
software-centre description as the desktop's tools read them once unpacked.

    check_package.py --build-dir BUILD

The package is made in a temporary directory; nothing is installed.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_ID = "org.owlore.OwLore"
RESOURCES = "usr/libexec/owlore"

# Everything a user of the package needs, as dpkg-deb lists it.
EXPECTED_FILES = [
    "usr/bin/owlore",
    f"{RESOURCES}/owlore",
    f"{RESOURCES}/owlore-speech-worker",
    f"{RESOURCES}/mp4chaps",
    f"{RESOURCES}/owlore-export",
    f"{RESOURCES}/version.txt",
    f"{RESOURCES}/Assets/OwLore User Manual.pdf",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    "usr/share/icons/hicolor/scalable/apps/owlore.svg",
    "usr/share/man/man1/owlore.1",
    "usr/share/man/man1/owlore-export.1",
    "usr/share/man/man1/owlore-inspect.1",
    "usr/share/man/man1/owlore-say.1",
]
# The compiled catalogue of every language that po/LINGUAS lists.
with open(os.path.join(ROOT, "po", "LINGUAS")) as linguas:
    EXPECTED_FILES += [f"usr/share/locale/{lang}/LC_MESSAGES/owlore.mo"
                       for lang in (line.strip() for line in linguas) if lang and not lang.startswith("#")]

# Packages that must be among the dependencies: those of the libraries the
# programs link, as dpkg-shlibdeps names them on Debian (soname numbers may
# move), and what the programs read or run without linking. espeak-ng is
# linked into the speech worker statically, so its voices come from its data
# package and its own libraries (libsonic) from shlibdeps.
EXPECTED_DEPENDS = [
    r"libc6", r"libstdc\+\+6", r"libglib2\.0-0", r"libgtk-3-0", r"libwebkit2gtk-4\.1-0",
    r"libjavascriptcoregtk-4\.1-0", r"libsonic\d+", r"libflite1", r"libmecab2", r"libvips\d+",
    r"libavcodec\d+", r"libavformat\d+", r"libsndfile1", r"libzip\d+", r"libgumbo\d+", r"libpugixml\w+",
    r"libfontconfig1", r"libharfbuzz0b", r"libfreetype6", r"libsoxr0", r"libtag1v5",
    r"espeak-ng-data",
]
EXPECTED_ALTERNATIVES = {"pipewire-bin", "pulseaudio-utils", "alsa-utils"}


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(*argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def make_package(build_dir, out):
    run("cpack", "-G", "DEB", "-B", out, "--config", os.path.join(build_dir, "CPackConfig.cmake"), cwd=out)
    debs = glob.glob(os.path.join(out, "*.deb"))
    check(len(debs) == 1, f"cpack made {debs}, expected one package")
    return debs[0]


def package_files(deb):
    """Path -> link target (None for a file or directory) of every entry."""
    entries = {}
    for line in run("dpkg-deb", "--contents", deb).stdout.splitlines():
        # drwxr-xr-x root/root 0 2024-01-01 00:00 ./usr/bin/owlore -> ../libexec/owlore/owlore
        name = line.split(None, 5)[5]
        target = None
        if line.startswith("l") and " -> " in name:
            name, target = name.split(" -> ", 1)
        entries[name.removeprefix("./").rstrip("/")] = target
    return entries


def depends(deb):
    """The Depends field as a list of alternatives, each a list of package names."""
    field = run("dpkg-deb", "--field", deb, "Depends").stdout.strip()
    groups = []
    for group in field.split(","):
        groups.append([re.sub(r"\s*\(.*\)", "", alt).strip() for alt in group.split("|")])
    return field, groups


def check_files(entries):
    missing = [f for f in EXPECTED_FILES if f not in entries]
    check(not missing, f"the package lacks {missing}")
    check(entries["usr/bin/owlore"] == "../libexec/owlore/owlore",
          f"usr/bin/owlore is not the link to the program: {entries['usr/bin/owlore']}")
    outside = [f for f in entries if f and not (f == "usr" or f.startswith("usr/"))]
    check(not outside, f"the package installs outside /usr: {outside}")
    strays = [f for f in entries if re.search(r"_tests$|/bench_|/fake-|/fuzz_|\.a$|/include/", f)]
    check(not strays, f"the package holds build or test files: {strays}")


def check_fields(deb, groups, field):
    with open(os.path.join(ROOT, "version.txt")) as f:
        version = f.read().strip()
    shown = run("dpkg-deb", "--field", deb, "Package", "Version", "Architecture").stdout
    check(f"Package: owlore\n" in shown, f"fields: {shown}")
    check(f"Version: {version}\n" in shown, f"the package's version is not version.txt's {version}: {shown}")
    names = {name for group in groups for name in group}
    missing = [p for p in EXPECTED_DEPENDS if not any(re.fullmatch(p, n) for n in names)]
    check(not missing, f"Depends lacks {missing}: {field}")
    # dpkg-shlibdeps writes the lowest version each library must have.
    check(re.search(r"libc6 \(>= [0-9.]+\)", field), f"libc6 has no version bound from shlibdeps: {field}")
    check(any(set(group) == EXPECTED_ALTERNATIVES for group in groups),
          f"Depends has no sound player among {sorted(EXPECTED_ALTERNATIVES)}: {field}")


def check_unpacked(deb, out):
    tree = os.path.join(out, "tree")
    run("dpkg-deb", "--extract", deb, tree)
    desktop = os.path.join(tree, "usr/share/applications", f"{APP_ID}.desktop")
    result = run("desktop-file-validate", desktop)
    check("error:" not in result.stdout and "warning:" not in result.stdout, result.stdout)
    # The description, the desktop entry it names and the icon, as they lie together.
    run("appstreamcli", "validate-tree", "--no-net", tree)
    # The stripped program starts from the package's tree and answers.
    result = run(os.path.join(tree, "usr/bin/owlore"), "--help", timeout=60)
    check("FILE" in result.stdout, f"owlore --help printed {result.stdout!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "appstreamcli"):
        if not shutil.which(tool):
            print(f"check_package: {tool} is missing (scripts/install-deps.sh installs it)", file=sys.stderr)
            return 1
    out = tempfile.mkdtemp(prefix="owlore-package-")
    try:
        started = time.monotonic()
        deb = make_package(os.path.abspath(args.build_dir), out)
        made = time.monotonic() - started
        entries = package_files(deb)
        check_files(entries)
        field, groups = depends(deb)
        check_fields(deb, groups, field)
        check_unpacked(deb, out)
        print(f"{os.path.basename(deb)}: {os.path.getsize(deb) // 1024} KiB, {len(entries)} entries, "
              f"made in {made:.1f} s\nDepends: {field}")
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(out, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
