#!/usr/bin/env python3
"""Compares docs/ovtool.md with ovtool's own help: the subcommands listed by
`ovtool --help` are the manual's sections, and each section's option table
names exactly the options its `--help` mentions.
    check_ovtool_manual.py OVTOOL MANUAL
"""
import re
import subprocess
import sys

OPTION = re.compile(r'(?<![\w/+-])(--?[a-zA-Z][a-zA-Z0-9-]*)')


def help_text(ovtool, *args):
    r = subprocess.run([ovtool, *args, '--help'], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise SystemExit(f'{" ".join([ovtool, *args])} --help exited {r.returncode}')
    return r.stdout


def options_in(text):
    return set(OPTION.findall(text)) - {'--help'}  # every subcommand takes it, listed or not


def manual_sections(path):
    sections, name = {}, None
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'^## ovtool (\S+)', line)
            if m:
                name = m.group(1)
                sections[name] = set()
            elif line.startswith('# '):
                name = ''
                sections[name] = set()
            elif name is not None and line.startswith('| `-'):
                sections[name].add(re.match(r'^\| `(--?[a-zA-Z][a-zA-Z0-9-]*)', line).group(1))
                sections[name].discard('--help')
    return sections


def main(ovtool, manual):
    top = help_text(ovtool)
    commands = re.findall(r'^  (\S+)\s{2,}', top.split('commands:')[1], re.M)
    sections = manual_sections(manual)
    problems = []
    if sections.get('', set()) != options_in(top.split('commands:')[0]):
        problems.append(f'ovtool: manual {sorted(sections.get("", set()))}, --help {sorted(options_in(top))}')
    for c in commands:
        if c not in sections:
            problems.append(f'ovtool {c}: no section in the manual')
            continue
        helped = options_in(help_text(ovtool, c))
        if sections[c] != helped:
            problems.append(f'ovtool {c}: only in the manual {sorted(sections[c] - helped)}, '
                            f'only in --help {sorted(helped - sections[c])}')
    for s in sections:
        if s and s not in commands:
            problems.append(f'ovtool {s}: in the manual, not a subcommand')
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f'the manual matches --help for {len(commands)} subcommands')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2]))
