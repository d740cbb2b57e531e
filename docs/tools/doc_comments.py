#!/usr/bin/env python3
"""Turns the plain comments that document declarations into Doxygen comments.

A run of `//` lines (or one `/* */` block) directly followed by a declaration
becomes `///` (`/** */`); a trailing `// text` after a member or enumerator
becomes `///< text`. The file's opening comment, section comments followed by
a blank line and comments inside function bodies are left alone. Idempotent.
    doc_comments.py HEADER...
"""
import re
import sys

LINE = re.compile(r'^(\s*)//(?![/!])(?!\s*-{3,})\s?(.*)$')
ANY = re.compile(r'^\s*//(?![/!])')
TRAIL = re.compile(r'^(\s*[^\s/].*?[;,])(\s*)//(?![/!<])\s?(.*)$')


def is_decl(line):
    s = line.strip()
    return bool(s) and not s.startswith(('#', '//', '/*', '*', '}', 'OV_BEGIN_C', 'OV_END_C', 'public:', 'private:', 'protected:'))


def convert(text):
    lines = text.split('\n')
    out = list(lines)
    depth_fn = 0  # brace depth inside function bodies (not classes/namespaces)
    stack = []
    i = 0
    # the opening comment of the file stays plain
    while i < len(lines) and LINE.match(lines[i]):
        i += 1
    n = len(lines)
    while i < n:
        line = lines[i]
        m = LINE.match(line)
        if ANY.match(line) and not m and not stack_in_function(stack):
            # a section rule: it stays plain, and so do lines continuing its title
            i += 1
            if not re.match(r'^\s*//\s*-+\s*$', line):
                while i < n and LINE.match(lines[i]):
                    i += 1
            continue
        if m and not stack_in_function(stack):
            j = i
            while j < n and LINE.match(lines[j]):
                j += 1
            if j < n and is_decl(lines[j]):
                for k in range(i, j):
                    mk = LINE.match(lines[k])
                    out[k] = f'{mk.group(1)}/// {mk.group(2)}'.rstrip()
            i = j
            continue
        s = line.strip()
        if s.startswith('/*') and not s.startswith(('/**', '/*!')) and not stack_in_function(stack):
            j = i
            while j < n and '*/' not in lines[j]:
                j += 1
            if j + 1 < n and is_decl(lines[j + 1]):
                out[i] = line.replace('/*', '/**', 1)
            i = j + 1
            continue
        t = TRAIL.match(line)
        if t and not stack_in_function(stack) and not s.startswith(('return', 'if', 'for')):
            out[i] = f'{t.group(1)}{t.group(2)}///< {t.group(3)}'.rstrip()
        update_stack(stack, line)
        i += 1
    return '\n'.join(out)


def stack_in_function(stack):
    return 'f' in stack


def update_stack(stack, line):
    code = re.sub(r'//.*$', '', line)
    code = re.sub(r'"(\\.|[^"\\])*"', '""', code)
    code = re.sub(r"'(\\.|[^'\\])*'", "''", code)
    for ch in code:
        if ch == '{':
            head = code[:code.index('{')]
            if re.search(r'\b(struct|class|namespace|union|enum)\b', head) or re.match(r'^\s*(extern\s+"C"|OV_BEGIN_C)', line) or (not head.strip() and stack_prev_is_type(line)):
                stack.append('t')
            elif 'extern' in head:
                stack.append('t')
            else:
                stack.append('f')
            code = code[code.index('{') + 1:]
        elif ch == '}':
            if stack:
                stack.pop()


def stack_prev_is_type(line):
    return False


if __name__ == '__main__':
    for path in sys.argv[1:]:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        new = convert(text)
        if new != text:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(new)
