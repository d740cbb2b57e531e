#!/usr/bin/env python3
"""Doxygen input filter: puts every public header into its subsystem's group.

The header's opening `//` comment becomes that group's introduction, and the
whole header is wrapped in the group. Line numbers are kept, so warnings
point at the real lines. The map from header to group lives in groups.py.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from groups import group_of  # noqa: E402

COMMENT = re.compile(r'^\s*//(?![/!])\s?(.*)$')


def main(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    gid, title = group_of(path)
    n = 0
    while n < len(lines) and COMMENT.match(lines[n]):
        n += 1
    if n == 1:  # a one-line comment names the file only: nothing to introduce
        lines[0] = f'/** \\addtogroup {gid} {title} */ /** @{{ */'
    elif n:
        body = [COMMENT.match(l).group(1).replace('*/', '* /').replace('/*', '/ *') for l in lines[:n]]
        name = os.path.basename(path)
        # the group command takes line 1; its text moves into line 2
        head = f'<h3>{name}</h3> {body[0]}'
        if n > 1:
            body[1] = head + ' ' + body[1]
        body[0] = f'/** \\addtogroup {gid} {title}'
        lines[:n] = body
        lines[n - 1] += ' @{ */'
    else:
        lines[0] = f'/** \\addtogroup {gid} {title} */ /** @{{ */ ' + lines[0]
    lines.append('/** @} */')
    sys.stdout.write('\n'.join(lines))


if __name__ == '__main__':
    main(sys.argv[1])
