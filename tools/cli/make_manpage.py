"""Writes the zivudurod(1) manual page from the tool's own help: help2man
makes the page from the top-level help, and every subcommand's help, the
examples and the exit statuses are added as sections of their own.

    make_manpage.py TOOL HELP2MAN OUTPUT
"""
import os
import re
import stat
import subprocess
import sys
import tempfile


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    # A line may not begin with a control character.
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.M)


def split_help(text):
    """The help before "Examples:", the example lines, the exit status text."""
    head, _, tail = text.partition("\nExamples:\n")
    examples, _, status = tail.partition("\nExit status:")
    return head, [l.strip() for l in examples.splitlines() if l.strip()], " ".join(status.split())


def blocks(head):
    """Heading -> lines, for the "Name:" blocks of CLI11's help."""
    found, current = {}, None
    for line in head.splitlines():
        if re.match(r"^[A-Z][A-Za-z ]*:$", line):
            current = found.setdefault(line[:-1], [])
        elif not line.startswith(" "):
            current = None  # unindented text ends a block
        elif current is not None and line.strip():
            current.append(line)
    return found


def entries(lines):
    """(term, description) pairs: a term at indent 2, its description after
    two or more spaces or on the deeper-indented lines that follow."""
    result = []
    for line in lines:
        if line.startswith("  ") and not line.startswith("    "):
            term, _, desc = line.strip().partition("  ")
            result.append([term, desc.strip()])
        elif result:
            result[-1][1] = (result[-1][1] + " " + line.strip()).strip()
    return result


def subcommand_section(tool, name):
    text = run(tool, name, "--help")
    head, _, status = split_help(text)
    lines = head.splitlines()
    out = [".SS " + roff(name), roff(lines[0]), ".PP", ".B Usage:", roff(lines[1].replace("Usage: ", "", 1))]
    parsed = blocks(head)
    for heading in ("Positionals", "Options"):
        for term, desc in entries(parsed.get(heading, [])):
            if term.startswith("-h,--help"):
                continue
            out += [".TP", "\\fB" + roff(term) + "\\fR", roff(desc)]
    for line in head.splitlines():
        if line.startswith("Exit status:"):
            out += [".PP", roff(line)]
    return out


def main(tool, help2man, output):
    top = run(tool, "--help")
    head, examples, status = split_help(top)
    subcommands = [term.split()[0] for term, _ in entries(blocks(head).get("Subcommands", []))]
    if not subcommands or not examples or not status:
        sys.exit("make_manpage: the tool's help has no subcommands, examples or exit status")

    include = ["[SUBCOMMANDS]"]
    for name in subcommands:
        include += subcommand_section(tool, name)
    include.append("[EXAMPLES]")
    for line in examples:
        command, _, comment = line.partition("   ")
        include += [".TP", "\\fB" + roff(command.strip()) + "\\fR", roff(comment.strip()) if comment else ".br"]
    include += ["[EXIT STATUS]", roff(status)]

    with tempfile.TemporaryDirectory() as tmp:
        # help2man reads the top-level help without the parts that have
        # sections of their own; the program keeps the tool's name.
        name = os.path.basename(tool)
        wrapper = os.path.join(tmp, name)
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nif [ "$1" = --help ]; then\n'
                    '  "$ZIVUDUROD_MANPAGE_TOOL" --help | sed -e "/^Examples:/,\\$d" -e "/^Subcommands:/,/^\\$/d"\n'
                    'else\n  exec "$ZIVUDUROD_MANPAGE_TOOL" "$@"\nfi\n')
        os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
        inc = os.path.join(tmp, "sections.h2m")
        with open(inc, "w") as f:
            f.write("\n".join(include) + "\n")
        env = dict(os.environ, ZIVUDUROD_MANPAGE_TOOL=os.path.abspath(tool))
        partial = output + ".part"
        subprocess.run([help2man, "--no-info", "--no-discard-stderr", "--section=1",
                        "--name=look into thermal camera recordings and convert them",
                        "--include=" + inc, "--output=" + partial, wrapper], check=True, env=env)
    os.replace(partial, output)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
