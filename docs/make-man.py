#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""Writes the manual page setup-pack(1) from the packer's own help texts.

usage: make-man.py SETUP_PACK OUT

Runs SETUP_PACK --version, --help and COMMAND --help for every command that the
main help lists, and turns them into roff: the synopsis from the usage lines, the
description from the main help (less its usage lines, which the synopsis holds),
one subsection per command with its text, and every option an item of a list
under the heading of the help's section that holds it. The help texts are the one
source: a new command or option appears in the page with the next build.
"""

import re
import subprocess
import sys


def run(pack, *args):
    p = subprocess.run([pack] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return p.stdout.decode("ascii")


def escape(text):
    """Plain text as roff: backslashes and dashes escaped, no line taken for a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def style_synopsis(text):
    """Options bold, upper-case placeholders italic, the rest as it is."""
    out = []
    for token in re.split(r"([\s\[\]|]+)", text):
        if re.fullmatch(r"--?[A-Za-z][\w-]*(=\S*)?", token):
            out.append("\\fB" + escape(token) + "\\fR")
        elif re.fullmatch(r"[A-Z][A-Z0-9_]*(\.\.\.)?", token):
            out.append("\\fI" + escape(token) + "\\fR")
        else:
            out.append(escape(token))
    return "".join(out)


def blocks(text):
    """The help text as blocks separated by empty lines, each a list of lines."""
    result, current = [], []
    for line in text.rstrip("\n").split("\n"):
        if line.strip():
            current.append(line)
        elif current:
            result.append(current)
            current = []
    if current:
        result.append(current)
    return result


def items(lines):
    """An indented list ("  TERM   text", continued further in): (term, text) pairs."""
    result = []
    for line in lines:
        m = re.match(r"^  (\S.*?)(?:\s{2,}(\S.*))?$", line)
        if m and not line.startswith("   "):
            result.append([m.group(1), m.group(2) or ""])
        elif result:
            result[-1][1] = (result[-1][1] + " " + line.strip()).strip()
        else:
            raise SystemExit("make-man: a list line without a term: %r" % line)
    return result


def parse(text):
    """(usage lines, [("para", text) | ("list", heading, items)])."""
    usage, parts = [], []
    for block in blocks(text):
        if block[0].startswith("usage: "):
            usage = [line[len("usage: "):] for line in block]
            continue
        heading = None
        # A section of the help: a line of its own ending in ':' over an indented
        # list ("commands:", "Windows loaders (win32, win64) can carry ...:").
        if (len(block) > 1 and not block[0].startswith(" ") and block[0].endswith(":")
                and all(line.startswith("  ") for line in block[1:])):
            heading, block = block[0][:-1], block[1:]
        if all(line.startswith("  ") for line in block):
            parts.append(("list", heading, items(block)))
        else:
            if heading:
                block = [heading + ":"] + block
            parts.append(("para", " ".join(line.strip() for line in block)))
    return usage, parts


def emit_parts(out, parts):
    for part in parts:
        if part[0] == "para":
            out.append(".PP")
            out.append(escape(part[1]))
            continue
        _, heading, entries = part
        if heading:
            out.append(".PP")
            out.append(escape(heading + ":"))
        for term, text in entries:
            out.append(".TP")
            out.append(style_synopsis(term))
            out.append(escape(text))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    pack, target = sys.argv[1], sys.argv[2]
    version = run(pack, "--version").strip()
    main_usage, main_parts = parse(run(pack, "--help"))
    commands = []
    for part in main_parts:
        if part[0] == "list" and part[1] == "commands":
            commands = [term for term, _ in part[2]]
    if not commands:
        raise SystemExit("make-man: the main help lists no commands")

    out = ['.\\" Made by docs/make-man.py from the help texts of %s; do not edit.' % version,
           '.TH SETUP\\-PACK 1 "" "%s" "User Commands"' % escape(version),
           ".SH NAME",
           "setup\\-pack \\- make setups (the setup loader with an archive of files appended) and check them",
           ".SH SYNOPSIS",
           ".nf"]
    # The main help's usage lines: the general form first, the others (--version) last.
    general = [line for line in main_usage if line.startswith("setup-pack COMMAND")]
    out.extend(style_synopsis(line) for line in general)
    per_command = []
    for command in commands:
        usage, parts = parse(run(pack, command, "--help"))
        if not usage:
            raise SystemExit("make-man: %s --help has no usage line" % command)
        per_command.append((command, usage, parts))
        out.extend(style_synopsis(line) for line in usage)
    out.extend(style_synopsis(line) for line in main_usage if line not in general)
    out.append(".fi")

    # The synopsis has the usage lines already.
    out.append(".SH DESCRIPTION")
    emit_parts(out, main_parts)

    out.append(".SH COMMANDS")
    for command, usage, parts in per_command:
        out.append(".SS %s" % escape(command))
        out.append(".nf")
        out.extend(style_synopsis(line) for line in usage)
        out.append(".fi")
        emit_parts(out, parts)

    out.append(".SH SEE ALSO")
    out.append(escape("packer.md (the packer's reference, with worked examples) and format.md (the "
                      "format of a setup), installed in share/doc/setup-pack under the same prefix "
                      "as setup-pack."))
    with open(target, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
