#!/usr/bin/env python3
"""An XML-RPC server on 127.0.0.1 at a port chosen by the system, for the
client tests. Prints "PORT n", serves until standard input closes.
  peer.py                      plain HTTP
  peer.py CERT KEY CA          HTTPS, requiring a client certificate signed by CA
  peer.py --client URL         calls echo on our server and prints the result
"""
import socketserver
import ssl
import sys
import threading
import time
import xmlrpc.client
import xmlrpc.server


class Server(socketserver.ThreadingMixIn, xmlrpc.server.SimpleXMLRPCServer):
    daemon_threads = True


def fault(code, text):
    raise xmlrpc.client.Fault(code, text)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--client":
        proxy = xmlrpc.client.ServerProxy(sys.argv[2])
        try:
            print(repr(proxy.echo(1, "two", [3.5, True], {"k": "v"})))
            proxy.fault(7, "seven")
        except xmlrpc.client.Fault as f:
            print("fault", f.faultCode, f.faultString)
        return
    srv = Server(("127.0.0.1", 0), logRequests=False, allow_none=True)
    srv.register_function(lambda *a: list(a), "echo")
    srv.register_function(lambda a, b: a + b, "add")
    srv.register_function(fault, "fault")
    srv.register_function(lambda s: time.sleep(s) or "slept", "sleep")
    srv.register_function(lambda n: "x" * n, "big")
    if len(sys.argv) == 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[1], sys.argv[2])
        ctx.load_verify_locations(sys.argv[3])
        ctx.verify_mode = ssl.CERT_REQUIRED
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print("PORT %d" % srv.server_address[1], flush=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
