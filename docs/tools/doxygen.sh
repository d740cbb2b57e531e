#!/usr/bin/env bash
# The API reference, and the check that public entities are documented.
#   doxygen.sh build [OUTDIR]           the reference into OUTDIR/html (default build/docs)
#   doxygen.sh check OUTDIR HEADER...   fails, listing them, when an entity of the
#                                        headers has no doc comment
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$src"
mode="${1:-build}"; shift || true
case "$mode" in
  build)
    out="${1:-build/docs}"
    mkdir -p "$out"
    { cat docs/Doxyfile
      echo "OUTPUT_DIRECTORY = $out"
      echo "GENERATE_TAGFILE = $out/orvanebase.tag"
      echo "WARN_LOGFILE = $out/warnings.log"; } | doxygen -
    echo "reference: $out/html/index.html ($(grep -c 'not documented' "$out/warnings.log" || true) undocumented entities)"
    ;;
  check)
    out="$1"; shift
    mkdir -p "$out"
    { cat docs/Doxyfile
      echo "INPUT = $*"
      echo "OUTPUT_DIRECTORY = $out"
      echo "GENERATE_HTML = NO"
      echo "GENERATE_XML = YES"
      echo "GENERATE_TAGFILE ="
      echo "HAVE_DOT = NO"
      echo "USE_MDFILE_AS_MAINPAGE ="
      echo "WARN_LOGFILE = $out/warnings.log"; } | doxygen - >/dev/null
    if [ -s "$out/warnings.log" ]; then
      sed "s|$src/||" "$out/warnings.log"
      echo "$(wc -l < "$out/warnings.log") warning(s): document these entities (/// or /** */)" >&2
      exit 1
    fi
    echo "every public entity of $# header(s) is documented"
    ;;
  *) echo "usage: doxygen.sh build [OUTDIR] | check OUTDIR HEADER..." >&2; exit 2 ;;
esac
