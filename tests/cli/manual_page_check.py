# SPDX-License-Identifier: GPL-3.0-or-later
"""The manual pages against the programs: man renders both without a warning, and the page of
shelfwise-cli describes every command, option and exit code that `shelfwise-cli --help` lists, so
a command or exit code added to the program without its page fails here.

    manual_page_check.py SHELFWISE_CLI PAGES_DIR [PROGRAM ...]

PROGRAM names the programs the build made (a build without the window has no page of shelfwise);
without any, both pages are checked.
"""
import os
import re
import subprocess
import sys


def render(page):
    env = dict(os.environ, MANWIDTH="100", LC_ALL="C.UTF-8")
    done = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    assert done.returncode == 0, f"man -l {page} failed: {done.stderr}"
    assert done.stderr == "", f"man -l {page} warns:\n{done.stderr}"
    return done.stdout


def sections(source):
    """The roff source's sections by heading, with roff's \\- read as a hyphen."""
    text = source.replace("\\-", "-")
    parts = re.split(r"^\.SH +(.+)$", text, flags=re.M)
    return {parts[i].strip('"'): parts[i + 1] for i in range(1, len(parts), 2)}


def tagged_entries(section):
    """The first words of the .TP tags of a section, font escapes removed."""
    tags = re.findall(r"^\.TP\n(.+)$", section, flags=re.M)
    words = []
    for tag in tags:
        plain = re.sub(r"\\f[BIRP]", "", re.sub(r"^\.[A-Z]+ ", "", tag)).replace('"', "")
        words.append(plain.split()[0] if plain.split() else "")
    return words


def main():
    cli, pages = sys.argv[1], sys.argv[2]
    programs = sys.argv[3:] or ["shelfwise", "shelfwise-cli"]
    failures = []

    for program in programs:
        page = os.path.join(pages, program + ".1")
        shown = render(page)
        if not re.match(rf"{program.upper()}\(1\)", shown):
            failures.append(f"{program}.1: man shows no {program.upper()}(1) heading")
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "SEE ALSO"):
            if not re.search(rf"^{heading}$", shown, flags=re.M):
                failures.append(f"{program}.1: no {heading} section")

    help_text = subprocess.run([cli, "--help"], capture_output=True, text=True, check=True).stdout
    commands = re.findall(r"^  ([a-z]+)(?: |$)", help_text, flags=re.M)
    options = set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[hV])\b", help_text))
    exit_codes = re.findall(r"^  (\d+) ", help_text, flags=re.M)
    assert len(commands) >= 5 and exit_codes, f"--help read wrongly: {commands} {exit_codes}"

    source = open(os.path.join(pages, "shelfwise-cli.1"), encoding="utf-8").read()
    parts = sections(source)
    described = tagged_entries(parts.get("COMMANDS", ""))
    for command in commands:
        if command not in described:
            failures.append(f"shelfwise-cli.1: command {command} has no entry under COMMANDS")
        if not re.search(rf"shelfwise-cli {command}\b", parts.get("SYNOPSIS", "")):
            failures.append(f"shelfwise-cli.1: command {command} is not in the SYNOPSIS")
    tag_lines = [re.sub(r"\\f[BIRP]", " ", line)
                 for line in re.findall(r"^\.TP\n(.+)$", parts.get("COMMANDS", "") + parts.get("OPTIONS", ""), flags=re.M)]
    for option in sorted(options):
        if not any(re.search(rf"(?<![\w-]){re.escape(option)}(?![\w-])", line) for line in tag_lines):
            failures.append(f"shelfwise-cli.1: option {option} has no entry")
    codes = tagged_entries(parts.get("EXIT STATUS", ""))
    for code in exit_codes:
        if code not in codes:
            failures.append(f"shelfwise-cli.1: exit status {code} is not described")
    for code in codes:
        if code not in exit_codes:
            failures.append(f"shelfwise-cli.1: exit status {code} is described but --help does not list it")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
