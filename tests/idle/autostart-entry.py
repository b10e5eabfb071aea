#!/usr/bin/python3
"""Reads an XDG autostart entry as a session would: fails, saying why, when
an XDG session or GNOME would not start it; otherwise prints the
program its Exec line runs (the first word, unquoted by the desktop entry
rules). Usage: autostart-entry.py ENTRY"""
import sys

STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}


def unescape_string(value):
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in STRING_ESCAPES:
            out.append(STRING_ESCAPES[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def exec_words(line):
    """Exec's quoting: words split at spaces; inside double quotes a backslash
    keeps ", `, $ and \\ literal; %% is a percent sign."""
    words, word, quoted, started, i = [], [], False, False, 0
    while i < len(line):
        c = line[i]
        if quoted and c == "\\" and i + 1 < len(line) and line[i + 1] in '"`$\\':
            word.append(line[i + 1])
            i += 2
            continue
        if c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started or word:
                words.append("".join(word))
            word, started = [], False
        elif c == "%" and line[i + 1:i + 2] == "%":
            word.append("%")
            i += 1
        elif c == "%":
            sys.exit(f"a field code in Exec: {line}")
        else:
            word.append(c)
        i += 1
    if quoted:
        sys.exit(f"an unclosed quote in Exec: {line}")
    if started or word:
        words.append("".join(word))
    return words


def main():
    keys, group = {}, None
    for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
        if line.startswith("["):
            group = line
        elif "=" in line and group == "[Desktop Entry]" and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key.strip()] = unescape_string(value.strip())
    if keys.get("Type") != "Application":
        sys.exit(f"Type is {keys.get('Type')!r}, not Application")
    if keys.get("Hidden", "false") == "true":
        sys.exit("Hidden=true: the entry is deleted as far as sessions go")
    if keys.get("X-GNOME-Autostart-enabled", "true") == "false":
        sys.exit("X-GNOME-Autostart-enabled=false: GNOME does not start it")
    for key in ("OnlyShowIn", "NotShowIn", "TryExec", "X-GNOME-AutoRestart"):
        if key in keys:
            sys.exit(f"{key} limits where it starts: {keys[key]}")
    print(exec_words(keys["Exec"])[0])


main()
