#!/usr/bin/env bash
# Runs xmlrpc_call against a local XML-RPC server on 127.0.0.1, port chosen
# at run time, and stops the server afterwards.
#   xmlrpc_call.sh PROGRAM DATA-DIR
set -euo pipefail
program="$1"
python3 -u - > server.port <<'PY' &
from xmlrpc.server import SimpleXMLRPCServer
import signal, sys, xmlrpc.client
server = SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False, allow_none=True)
def describe(item):
    return "%s costs %.2f" % (item["name"], item["price"])
def fail():
    raise xmlrpc.client.Fault(4, "Too many parameters")
server.register_function(lambda a, b: a + b, "add")
server.register_function(describe, "describe")
server.register_function(fail, "fail")
print(server.server_address[1])
signal.alarm(60)  # never outlive a stuck test
server.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s server.port ] && break; sleep 0.1; done
"$program" "http://127.0.0.1:$(cat server.port)/RPC2"
