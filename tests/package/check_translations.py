#!/usr/bin/env python3
"""The translations: every catalogue of po/ complete against the template the
build makes from the sources and compiling without a warning; every source
that translates a message named in po/POTFILES; the tools' help and errors,
and the application's help, in Japanese and German when the environment asks
for them, and in English when it does not; the desktop entry and the
metainfo with every language's texts, valid.

    check_translations.py BUILD_DIR

The language is asked for as a user asks: LANGUAGE in a UTF-8 locale (this
machine may have no other locale than C.UTF-8; gettext ignores LANGUAGE in
the plain C locale, and so would a user's session).
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PO = os.path.join(ROOT, "po")
APP_ID = "org.owlore.OwLore"


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(*args, env=None, expect=0):
    result = subprocess.run(args, capture_output=True, text=True, env=env, timeout=120)
    check(expect is None or result.returncode == expect,
          f"{' '.join(args)}: status {result.returncode}\n{result.stdout}{result.stderr}")
    return result


def languages():
    with open(os.path.join(PO, "LINGUAS")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def po_unescape(text):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def catalogue(lang=None, text=None):
    """msgid -> msgstr (the first form of a plural) of po/LANG.po, or of the catalogue text."""
    if text is None:
        with open(os.path.join(PO, f"{lang}.po"), encoding="utf-8") as f:
            text = f.read()
    entries = {}
    for block in text.split("\n\n"):
        fields = {}
        key = None
        for line in block.splitlines():
            m = re.match(r'^(msgid|msgid_plural|msgstr(?:\[0\])?)\s+"(.*)"$', line)
            if m:
                key = m.group(1).replace("[0]", "")
                fields[key] = po_unescape(m.group(2))
            elif line.startswith('"') and key:
                fields[key] += po_unescape(line[1:-1])
            else:
                key = None
        if "msgid" in fields:
            entries[fields["msgid"]] = fields.get("msgstr", "")
    return entries


def check_catalogues(build_dir):
    pot = os.path.join(build_dir, "po", "owlore.pot")
    check(os.path.isfile(pot), f"{pot} is missing: build the target owlore_pot")
    for lang in languages():
        po = os.path.join(PO, f"{lang}.po")
        stats = run("msgfmt", "--check", "--statistics", "-o", "/dev/null", po).stderr
        check(re.fullmatch(r"\d+ translated messages?\.\n", stats), f"{lang}.po: {stats.strip()}")
        # Every message of the sources, and none that the sources no longer have.
        run("msgcmp", po, pot)
        alone = run("msgcomm", "--less-than=2", "--unique", po, pot).stdout
        extra = [msgid for msgid in catalogue(text=alone) if msgid]
        check(not extra, f"{lang}.po has messages the sources no longer have: {extra}")
        check(f"Language: {lang}\n" in catalogue(lang)[""], f"{lang}.po does not name its language")


def check_potfiles():
    with open(os.path.join(PO, "POTFILES")) as f:
        listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    using = set()
    for top in ("app", "core", "host", "tools"):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    if re.search(r'(?<![\w])(?:_|N_|C_|NG_)\("', f.read()):
                        using.add(os.path.relpath(path, ROOT))
    using.discard("core/system/i18n.h")  # its comment shows the macros
    check(using <= listed, f"po/POTFILES lacks {sorted(using - listed)}")
    check(listed <= using | {"core/system/i18n.h"}, f"po/POTFILES names files without messages: {sorted(listed - using)}")


def env_for(lang):
    env = {k: v for k, v in os.environ.items() if k not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")}
    if lang:
        env.update(LC_ALL="C.UTF-8", LANGUAGE=lang)
    else:
        env.update(LC_ALL="C.UTF-8")
    return env


def check_tools(build_dir):
    bin_dir = os.path.join(build_dir, "bin")
    for lang in ("ja", "de"):
        t = catalogue(lang)
        english = {"help": "print this help and exit", "usage": "usage: "}
        for tool in ("owlore-export", "owlore-say", "owlore-inspect"):
            program = os.path.join(bin_dir, tool)
            shown = run(program, "--help", env=env_for(lang)).stdout
            for msgid in english.values():
                check(t[msgid] in shown and msgid not in shown, f"{tool} --help in {lang}:\n{shown}")
            # The same program in English when no language is asked for.
            plain = run(program, "--help", env=env_for(None)).stdout
            check(english["help"] in plain, f"{tool} --help without a language:\n{plain}")
        # An error: the reason, the usage and the pointer to --help, all in the language.
        program = os.path.join(bin_dir, "owlore-export")
        wrong = run(program, "--format", "mp3", "book.epub", env=env_for(lang), expect=2).stderr
        for msgid, arg in (('the format must be m4b or epub, not "%s"', "mp3"),
                           ('Try "%s --help" for more information.\n', "owlore-export")):
            check(t[msgid].replace("%s", arg) in wrong, f"owlore-export's error in {lang}:\n{wrong}")
        check("must be" not in wrong, f"English in owlore-export's error in {lang}:\n{wrong}")
        # The application's own help, which needs no display.
        app = os.path.join(bin_dir, "owlore")
        if os.path.exists(app):
            shown = run(app, "--help", env=env_for(lang)).stdout
            check(t["Print the version and exit"] in shown, f"owlore --help in {lang}:\n{shown}")


def check_desktop_files(build_dir):
    desktop = os.path.join(build_dir, "app", f"{APP_ID}.desktop")
    metainfo = os.path.join(build_dir, "app", f"{APP_ID}.metainfo.xml")
    for path in (desktop, metainfo):
        check(os.path.isfile(path), f"{path} is missing: build the target owlore_desktop_files")
    result = run("desktop-file-validate", desktop)
    check("error:" not in result.stdout and "warning:" not in result.stdout, result.stdout)
    with open(desktop, encoding="utf-8") as f:
        entry = f.read()
    with open(metainfo, encoding="utf-8") as f:
        meta = f.read()
    for lang in languages():
        t = catalogue(lang)
        for key, msgid in (("GenericName", "Audiobook Maker"),
                           ("Comment", "Read books aloud and turn them into M4B audiobooks, fully offline"),
                           ("Keywords", "audiobook;epub;text-to-speech;reader;m4b;")):
            check(f"\n{key}[{lang}]={t[msgid]}\n" in entry, f"the desktop entry has no {key}[{lang}]")
        check(f'<summary xml:lang="{lang}">' in meta, f"the metainfo has no summary in {lang}")
    run("appstreamcli", "validate", "--no-net", metainfo)


def main():
    build_dir = sys.argv[1]
    failures = []
    for name, step in (("catalogues", lambda: check_catalogues(build_dir)), ("POTFILES", check_potfiles),
                       ("tools", lambda: check_tools(build_dir)),
                       ("desktop files", lambda: check_desktop_files(build_dir))):
        try:
            step()
            print(f"ok: {name}")
        except Failure as e:
            failures.append(f"{name}: {e}")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
