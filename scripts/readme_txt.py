#!/usr/bin/python3
"""README.txt of the Windows zip: the integrator sections of README.md (between
its two markers) as plain text that reads well in Notepad. Headings become
underlined lines, tables become entries, code keeps its lines indented, the
Markdown marks go, paragraphs are wrapped under 100 characters, parts marked
"Linux only" are left out. Written as UTF-8 with a byte-order mark and CR LF.

usage: readme_txt.py README.md README.txt
"""
import re
import sys
import textwrap

START = "<!-- integrator README: start -->"
END = "<!-- integrator README: end -->"
LINUX_START = "<!-- Linux only: start -->"
LINUX_END = "<!-- Linux only: end -->"
WIDTH = 96  # under 100, with room for Notepad's margin
INDENT = "    "


def inline(text):
    text = re.sub(r"`([^`]*)`", r"\1", text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    text = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\1", text)
    return text.replace("\\|", "|").replace("\\*", "*")


def wrap(text, first="", rest=""):
    return textwrap.wrap(inline(text), WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def cells(row):
    parts = re.split(r"(?<!\\)\|", row.strip())
    return [c.strip() for c in parts[1:-1]]


def table(rows):
    header = cells(rows[0])
    out = []
    for row in rows[2:]:
        c = cells(row)
        if any("Linux only" in x for x in c):
            continue
        out += wrap(c[0])
        for name, value in zip(header[1:], c[1:]):
            label = "" if len(header) == 2 else inline(name) + ": "
            out += wrap(label + value, INDENT, INDENT + ("  " if label else ""))
        out.append("")
    return out


def render(markdown):
    lines = markdown.splitlines()
    try:
        lines = lines[lines.index(START) + 1:lines.index(END)]
    except ValueError:
        sys.exit("README.md has no integrator sections")
    out = []
    i = 0
    skipping = False
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.strip() == LINUX_START:
            skipping = True
        elif line.strip() == LINUX_END:
            skipping = False
        elif skipping:
            pass
        elif line.startswith("```"):
            while i < len(lines) and not lines[i].startswith("```"):
                out.append((INDENT + lines[i]).rstrip())
                i += 1
            i += 1
        elif line.startswith("#"):
            title = inline(line.lstrip("#").strip())
            out += [title, ("=" if line.startswith("## ") else "-") * len(title)]
        elif line.startswith("|"):
            rows = [line]
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out += table(rows)
        elif re.match(r"^(- |\d+\. )", line):
            mark = re.match(r"^(- |\d+\. )", line).group(1)
            text = line[len(mark):]
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                text += " " + lines[i].strip()
                i += 1
            out += wrap(text, mark, " " * len(mark))
        elif line.strip():
            text = line
            while (i < len(lines) and lines[i].strip() and
                   not re.match(r"^(#|\||```|- |\d+\. |<!--)", lines[i])):
                text += " " + lines[i].strip()
                i += 1
            out += wrap(text)
        elif out and out[-1] != "":
            out.append("")
    while out and out[-1] == "":
        out.pop()
    return out


def main():
    source, target = sys.argv[1:3]
    with open(source, encoding="utf-8") as f:
        out = render(f.read())
    long_lines = [line for line in out if len(line) >= 100]
    if long_lines:
        sys.exit("README.txt lines of 100 characters or more:\n" + "\n".join(long_lines))
    with open(target, "w", encoding="utf-8-sig", newline="\r\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
