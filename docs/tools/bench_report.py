#!/usr/bin/env python3
"""Turns one sitting of benchmarks into docs/bench: results.json, one SVG
chart per subsystem (horizontal bars, ours against each peer on a shared
throughput axis, the ratio printed on each bar) and results.md (a table).

    bench_report.py --out DIR --peers PEERS.tsv OURS.json [OURS.json ...]

OURS.json are Google Benchmark JSON outputs; PEERS.tsv is the RESULT-line
output of the peer drivers. Which of our benchmarks faces which peer rows is
the table MATCH below.
"""
import argparse
import json
import os
import re
import sys

# (our benchmark, chart, workload label, peer area, peer workload prefix, peer metric regex)
MATCH = [
    ('BM_ParseAttach', 'mime', 'parse mail_attach.eml (8 MiB)', 'mime_parse', 'mail_attach.eml', r'^parse'),
    ('BM_ParseHeaders', 'mime', 'parse mail_headers.eml (2000 header lines)', 'mime_parse', 'mail_headers.eml', r'^parse'),
    ('BM_ParseMany', 'mime', 'parse mail_many (2000 messages)', 'mime_parse', 'mail_many', r'^parse'),
    ('BM_WriteParsedAttach', 'mime', 'write parsed mail_attach.eml', 'mime_serialise', 'mail_attach.eml',
     r'(write|generate|as_bytes).*parsed'),
    ('BM_Base64EncodeLines', 'codecs', 'base64 encode, lines (8 MiB)', 'base64', '8 MiB random bytes', r'^encode'),
    ('BM_Base64DecodeLines', 'codecs', 'base64 decode, 76-char lines', 'base64', '8 MiB payload, base64 in 76-char',
     r'^decode'),
    ('BM_ParseChunkedHttp', 'http', 'parse chunked response (8 MiB), one buffer', 'http', 'http_chunked.bin',
     r'one buffer|begin\(\)'),
    ('BM_ParseChunkedHttp4K', 'http', 'parse chunked response, fed in pieces', 'http', 'http_chunked.bin', r'fed'),
    ('BM_ParserTreeHandler', 'xml', 'parse big.xml into a tree (20 MiB)', 'xml', 'big.xml', r'xmlReadMemory|fromstring'),
    ('BM_ParserEmptySAXOverrides', 'xml', 'SAX parse of big.xml, empty handlers', 'xml', 'big.xml', r'sax|SAX'),
    ('xmlrpc/encode call', 'xmlrpc', 'encode call (1000 structs)', 'xmlrpc', 'xmlrpc_call.xml', r'encode|dumps'),
    ('xmlrpc/parse call', 'xmlrpc', 'parse call (1 MiB)', 'xmlrpc', 'xmlrpc_call.xml', r'parse call|loads'),
    ('xmlrpc/parse response', 'xmlrpc', 'parse response (1 MiB)', 'xmlrpc', 'xmlrpc_response.xml',
     r'parse response|loads'),
    ('decode/utf8/ours', 'encodings', 'UTF-8 to UTF-16, mixed text', 'charset', 'utf8_mixed.txt', r'^UTF-8 ->'),
    ('decode/latin1/ours', 'encodings', 'ISO-8859-1 to UTF-16', 'charset', 'latin1.txt', r'^ISO-8859-1 ->'),
]
TITLES = {'mime': 'MIME parse and write', 'codecs': 'Transfer codecs', 'http': 'HTTP responses',
          'xml': 'XML', 'xmlrpc': 'XML-RPC', 'encodings': 'Character encodings'}


def load_ours(paths):
    ours, context = {}, {}
    for path in paths:
        with open(path, encoding='utf-8') as f:
            data = json.load(f)
        context = data.get('context', context)
        for b in data.get('benchmarks', []):
            if b.get('run_type') == 'aggregate' and b.get('aggregate_name') != 'median':
                continue
            name = b.get('run_name', b['name'])
            if name.startswith('BM_'):
                name = name.split('/')[0]  # BM_X/real_time, BM_X/min_time:...
            name = re.sub(r'/(min_time|real_time|repeats|iterations)[^/]*', '', name)
            if 'MB/s' in b:  # a rate counter of its own
                ours[name] = {'value': b['MB/s'], 'unit': 'MB/s'}
            elif 'bytes_per_second' in b:
                ours[name] = {'value': b['bytes_per_second'] / 1e6, 'unit': 'MB/s'}
            elif 'items_per_second' in b:
                ours[name] = {'value': b['items_per_second'], 'unit': 'items/s'}
    return ours, context


def load_peers(path):
    rows, comments = [], []
    if not path or not os.path.exists(path):
        return rows, comments
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('RESULT\t'):
                _, area, peer, wl, metric, best, med, unit, spread = line.split('\t')
                rows.append({'area': area, 'peer': peer, 'workload': wl, 'metric': metric,
                             'median': float(med), 'best': float(best), 'unit': unit, 'spread': float(spread)})
            elif line.startswith('# '):
                comments.append(line[2:])
    return rows, comments


def build(ours, peers):
    charts = {}
    for bench, chart, label, area, wl, metric in MATCH:
        if bench not in ours or ours[bench]['unit'] != 'MB/s':
            continue
        mine = ours[bench]['value']
        facing = [p for p in peers if p['area'] == area and p['workload'].startswith(wl) and p['unit'] == 'MB/s'
                  and re.search(metric, p['metric'])]
        charts.setdefault(chart, []).append({
            'workload': label, 'benchmark': bench, 'ours': round(mine, 1),
            'peers': [{'peer': p['peer'], 'metric': p['metric'], 'median': p['median'],
                       'ratio': round(mine / p['median'], 2) if p['median'] else None} for p in facing]})
    return charts


def draw(charts, out, stamp):
    import matplotlib
    matplotlib.use('Agg')
    matplotlib.rcParams['svg.hashsalt'] = 'orvanebase'  # stable ids: regenerated files differ only in data
    import matplotlib.pyplot as plt
    written = []
    for chart, groups in charts.items():
        labels, values, colours, notes = [], [], [], []
        for g in groups:
            labels.append(f"{g['workload']}: OrvaneBase")
            values.append(g['ours'])
            colours.append('#1f6f8b')
            notes.append('')
            for p in g['peers']:
                metric = p['metric'] if len(p['metric']) <= 38 else p['metric'][:36] + '...'
                labels.append(f"    {p['peer']} - {metric}")
                values.append(p['median'])
                colours.append('#b0b0b0')
                notes.append(f"ours x{p['ratio']:.2f}" if p['ratio'] is not None else '')
        height = 0.8 + 0.32 * len(labels)
        fig, ax = plt.subplots(figsize=(11, height))
        y = list(range(len(labels)))[::-1]
        ax.barh(y, values, color=colours, height=0.7)
        ax.set_yticks(y)
        ax.set_yticklabels(labels, fontsize=8)
        ax.set_xscale('log')
        ax.set_xlabel('throughput, MB/s (log scale, median of the run)')
        ax.set_title(f"{TITLES.get(chart, chart)} - {stamp}", fontsize=10)
        for yy, v, note, is_ours in zip(y, values, notes, [c != '#b0b0b0' for c in colours]):
            text = f"{v:.0f}" if v >= 10 else f"{v:.2f}"
            ax.text(v, yy, f"  {text}" + (f"  ({note})" if note else ''), va='center', fontsize=7,
                    fontweight='bold' if is_ours else 'normal')
        ax.set_xlim(right=max(values) * 20)
        ax.grid(axis='x', alpha=0.3)
        fig.tight_layout()
        path = os.path.join(out, f'{chart}.svg')
        fig.savefig(path, format='svg', metadata={'Date': None})
        plt.close(fig)
        written.append(path)
    return written


def table(charts, stamp, machine):
    lines = [f'Measured {stamp} on {machine}; medians in MB/s; ratio = ours / peer (above 1: we are faster).', '']
    for chart, groups in charts.items():
        lines += [f'### {TITLES.get(chart, chart)}', '', '| workload | OrvaneBase | peer | peer MB/s | ratio |',
                  '|---|---:|---|---:|---:|']
        for g in groups:
            if not g['peers']:
                lines.append(f"| {g['workload']} | {g['ours']:.0f} | (no peer measured) | | |")
            for p in g['peers']:
                lines.append(f"| {g['workload']} | {g['ours']:.0f} | {p['peer']}: {p['metric']} | {p['median']:.0f} | "
                             f"{p['ratio']:.2f} |")
        lines.append('')
    return '\n'.join(lines)


def update_readme(readme, out, charts, stamp, machine):
    rel = os.path.relpath(out, os.path.dirname(os.path.abspath(readme)))
    body = ['`./dev bench --report` measures our benchmarks and the peer libraries in one sitting and',
            f'regenerates this section (`{rel}/`). Measured {stamp} on {machine}; bars are medians,',
            'the ratio on each peer bar is ours divided by the peer (above 1: we are faster).', '']
    for chart in charts:
        body.append(f'![{TITLES.get(chart, chart)}]({rel}/{chart}.svg)')
        body.append('')
    body.append(table(charts, stamp, machine).split('\n', 2)[2])
    with open(readme, encoding='utf-8') as f:
        text = f.read()
    begin, end = '<!-- bench:begin -->\n', '<!-- bench:end -->'
    a, b = text.index(begin) + len(begin), text.index(end)
    with open(readme, 'w', encoding='utf-8') as f:
        f.write(text[:a] + '\n'.join(body).rstrip() + '\n' + text[b:])


def rechart(path):
    """The charts of a saved sitting, with the current MATCH rules applied to
    the peer rows it recorded."""
    with open(path, encoding='utf-8') as f:
        old = json.load(f)
    peers = []
    for chart, groups in old['charts'].items():
        for g in groups:
            area = next(m[3] for m in MATCH if m[0] == g['benchmark'])
            wl = next(m[4] for m in MATCH if m[0] == g['benchmark'])
            for p in g['peers']:
                row = {'area': area, 'peer': p['peer'], 'workload': wl, 'metric': p['metric'],
                       'median': p['median'], 'unit': 'MB/s'}
                if row not in peers:
                    peers.append(row)
    ours = {re.sub(r'/(min_time|real_time|repeats|iterations)[^/]*', '', k): v for k, v in old['ours'].items()}
    # a chart whose peers that sitting did not record is left out, not drawn alone
    charts = {c: g for c, g in build(ours, peers).items() if any(x['peers'] for x in g)}
    return ours, old.get('peer_run', []), charts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--peers')
    ap.add_argument('--date', required=True)
    ap.add_argument('--machine', required=True)
    ap.add_argument('--readme', help='README whose bench:begin/bench:end section shows the results')
    ap.add_argument('--rechart', help='redraw from a results.json of an earlier sitting (no measuring)')
    ap.add_argument('ours', nargs='*')
    a = ap.parse_args()
    if a.rechart:
        ours, comments, charts = rechart(a.rechart)
    else:
        ours, context = load_ours(a.ours)
        peers, comments = load_peers(a.peers)
        charts = build(ours, peers)
    os.makedirs(a.out, exist_ok=True)
    stamp = a.date
    with open(os.path.join(a.out, 'results.json'), 'w', encoding='utf-8') as f:
        json.dump({'date': a.date, 'machine': a.machine, 'peer_run': comments, 'charts': charts,
                   'ours': {k: v for k, v in sorted(ours.items())}}, f, indent=1)
        f.write('\n')
    written = draw(charts, a.out, stamp)
    with open(os.path.join(a.out, 'results.md'), 'w', encoding='utf-8') as f:
        f.write(table(charts, stamp, a.machine) + '\n')
    if a.readme:
        update_readme(a.readme, a.out, charts, stamp, a.machine)
    print('wrote', ', '.join(written + [os.path.join(a.out, 'results.json'), os.path.join(a.out, 'results.md')]))


if __name__ == '__main__':
    sys.exit(main())
