#!/usr/bin/env python3
"""Loopback HTTP server for the upload tests.

Usage: upload_server.py STATE_DIR. Binds 127.0.0.1 on a free port and writes the port to
STATE_DIR/port. Every POST is counted in STATE_DIR/requests (one line per request: the path),
its Authorization header (empty when none) is stored as STATE_DIR/authorization, and each part
of a multipart body is stored as STATE_DIR/part-<n>-{name,filename,content}.
The path picks the answer: /status/<code> answers that status with the body "server says
<code>", /status/<code>/empty that status with no body, /empty answers 200 with no body,
/binary answers 200 with bytes that are not UTF-8, /long answers 500 with a page of 2000 "错",
/slow takes the body a little at a time (about 400 KB a second) before it answers like any
other path; anything else answers 200 "stored <bytes of the part named file>".
"""

import http.server
import os
import re
import socket
import sys
import time

STATE = sys.argv[1]


def parse_multipart(body, content_type):
    match = re.search(r'boundary="?([^";]+)"?', content_type or "")
    if not match:
        return []
    delimiter = b"--" + match.group(1).encode()
    parts = []
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, content = chunk.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        disposition = ""
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-disposition:"):
                disposition = line.decode("utf-8", "replace")
        name = re.search(r'\bname="((?:[^"\\]|\\.)*)"', disposition)
        filename = re.search(r'\bfilename="((?:[^"\\]|\\.)*)"', disposition)
        parts.append((name.group(1) if name else "", filename.group(1) if filename else "",
                      content))
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if self.path == "/slow":
            body = b""
            while len(body) < length:
                piece = self.rfile.read(min(8192, length - len(body)))
                if not piece:
                    break
                body += piece
                time.sleep(0.02)
        else:
            body = self.rfile.read(length)
        with open(os.path.join(STATE, "requests"), "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        with open(os.path.join(STATE, "authorization"), "w", encoding="utf-8") as f:
            f.write(self.headers.get("Authorization", ""))
        stored = b""
        for index, (name, filename, content) in enumerate(
                parse_multipart(body, self.headers.get("Content-Type"))):
            prefix = os.path.join(STATE, "part-%d-" % index)
            with open(prefix + "name", "w", encoding="utf-8") as f:
                f.write(name)
            with open(prefix + "filename", "w", encoding="utf-8") as f:
                f.write(filename)
            with open(prefix + "content", "wb") as f:
                f.write(content)
            if name == "file":
                stored = content
        status, answer = 200, b"stored %d" % len(stored)
        if self.path.startswith("/status/"):
            status = int(self.path.split("/")[2])
            answer = b"" if self.path.endswith("/empty") else b"server says %d" % status
        elif self.path == "/empty":
            answer = b""
        elif self.path == "/binary":
            answer = b"ok \xff\xfe end"
        elif self.path == "/long":
            status, answer = 500, "错".encode() * 2000
        self.send_response(status)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


class Server(http.server.HTTPServer):
    def server_bind(self):
        # A small receive window, so that a slow reader really holds the sender back.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32768)
        super().server_bind()


server = Server(("127.0.0.1", 0), Handler)
with open(os.path.join(STATE, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(STATE, "port.tmp"), os.path.join(STATE, "port"))
server.serve_forever()
