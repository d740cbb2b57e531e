#!/usr/bin/env python3
"""Makes method groups explicit: a `///` comment followed by a run of
declarations with no comments of their own (up to a blank line, a comment or
the end of the scope) becomes the doc of that run, wrapped in `///@{` `///@}`
(the reference gives each member the group's comment). Idempotent.
    doc_groups.py HEADER...
"""
import re
import sys

DOC = re.compile(r'^\s*///(?![<@])')


def entry_end(lines, k):
    """Index after the declaration starting at k, or None when it is not one."""
    depth = 0
    j = k
    while j < len(lines):
        code = re.sub(r'//.*$', '', lines[j])
        code = re.sub(r'"(\\.|[^"\\])*"', '""', code)
        depth += code.count('{') - code.count('}')
        if depth < 0:
            return None
        s = code.strip()
        if depth == 0 and (s.endswith(';') or s.endswith('}')):
            return j + 1
        j += 1
    return None


def is_start(line):
    s = line.strip()
    return bool(s) and not s.startswith(('//', '/*', '*', '#', '}', 'public:', 'private:', 'protected:',
                                         'OV_DECLARE_CLASS', 'OV_BEGIN_C', 'OV_END_C'))


def convert(text):
    lines = text.split('\n')
    out = []
    i = 0
    n = len(lines)
    while i < n:
        if DOC.match(lines[i]) and (i == 0 or not lines[i - 1].strip().startswith('///@{')):
            j = i
            while j < n and DOC.match(lines[j]):
                j += 1
            ends = []
            k = j
            while k < n and is_start(lines[k]):
                e = entry_end(lines, k)
                if e is None:
                    break
                ends.append(e)
                k = e
            if len(ends) >= 2 and not (k < n and lines[k].strip().startswith('///@}')):
                indent = re.match(r'^\s*', lines[i]).group(0)
                out.extend(lines[i:j])
                out.append(indent + '///@{')
                out.extend(lines[j:k])
                out.append(indent + '///@}')
                i = k
                continue
            out.extend(lines[i:j])
            i = j
            continue
        out.append(lines[i])
        i += 1
    return '\n'.join(out)


if __name__ == '__main__':
    for path in sys.argv[1:]:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        new = convert(text)
        if new != text:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(new)
