"""FTP server for the FTP client tests: pyftpdlib on loopback, one user with
full rights in one folder, listing in the form a test asks for.

  --list unix   LIST as "ls -l" (pyftpdlib's own form)
  --list dos    LIST as a DOS/IIS server gives it
  --list junk   LIST in the Unix form with one line of no known form first
  --no-mlsd     neither MLSD nor MLST offered (dropped from FEAT and refused)
  --refuse-delete NAME   DELE of the file NAME answered "550 Refused by the test server."
                         (as a board answers for a file it holds on to); may be repeated;
                         "*" refuses every DELE
  --refuse-nlst          NLST answered "502 NLST not implemented." (MLSD and LIST still served)
  --stall-listing N      a detailed listing (MLSD or LIST) sends its first N lines, then nothing,
                         its data connection and the control connection held open
  --cut-listing N        a detailed listing sends its first N lines and ends as a whole one
                         does ("226 Transfer complete."); the names alone are sent whole
  --reset-listing N      a detailed listing sends its first N lines, then its data connection
                         is reset
  --listing-fault-from K the listing fault above spares the first K-1 detailed listings
  --listing-fault-count C and strikes C of them (default: every one from the K-th on)
  --stall-mark PATH      the file PATH is made once a listing has stalled
  --stall-upload         an upload's data connection is never read, and never answered
  --read-rate N          an upload is read at N octets a second, a little every 50 ms
  --idle-close S         after S seconds without a command the server answers
                         "421 Control connection timed out." and closes the connection
  --idle-mark PATH       the file PATH is made each time the server closed a connection so
  --late-dele S          the first DELE is carried out and answered S seconds late
  --trickle-dele S       every answer to DELE goes out one octet each S seconds
  --pasv-port P          EPSV and PASV name port P of the server's address, where nothing
                         listens
  --address A            listen on A (default 127.0.0.1)

The user "anonymous" logs in with any password.

Run by /usr/bin/python3, which is the interpreter that sees Debian's pyftpdlib.
"""
import argparse
import logging
import os
import socket
import struct
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


class DosFS(AbstractedFS):
    """LIST lines in the form of a DOS or IIS server."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = self.lstat(path)
            except OSError:
                if ignore_err:
                    continue
                raise
            t = (time.gmtime if self.cmd_channel.use_gmt_times else time.localtime)(st.st_mtime)
            stamp = time.strftime("%m-%d-%y  %I:%M%p", t)
            field = "<DIR>         " if self.isdir(path) else "%14d" % st.st_size
            yield ("%s       %s %s\r\n" % (stamp, field, name)).encode("utf8")


class JunkFS(AbstractedFS):
    """The Unix form, with one line that no listing form reads. It comes first:
    after an entry it could be the rest of that entry's name."""

    def format_list(self, basedir, listing, ignore_err=True):
        yield b"this line is in no listing form\r\n"
        yield from super().format_list(basedir, listing, ignore_err)


def mark(path):
    if path:
        open(path, "w").close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--list", choices=["unix", "dos", "junk"], default="unix")
    p.add_argument("--no-mlsd", action="store_true")
    p.add_argument("--refuse-delete", action="append", default=[])
    p.add_argument("--refuse-nlst", action="store_true")
    p.add_argument("--stall-listing", type=int)
    p.add_argument("--cut-listing", type=int)
    p.add_argument("--reset-listing", type=int)
    p.add_argument("--listing-fault-from", type=int, default=1)
    p.add_argument("--listing-fault-count", type=int)
    p.add_argument("--stall-mark")
    p.add_argument("--stall-upload", action="store_true")
    p.add_argument("--read-rate", type=int)
    p.add_argument("--idle-close", type=float)
    p.add_argument("--idle-mark")
    p.add_argument("--late-dele", type=float)
    p.add_argument("--trickle-dele", type=float)
    p.add_argument("--pasv-port", type=int)
    p.add_argument("--address", default="127.0.0.1")
    a = p.parse_args()

    logging.basicConfig(level=logging.ERROR)
    auth = DummyAuthorizer()
    if a.user == "anonymous":
        auth.add_anonymous(a.root, perm="elradfmwMT")
    else:
        auth.add_user(a.user, a.password, a.root, perm="elradfmwMT")

    # The listing fault, as (kind, lines), or None.
    fault = next(((kind, n) for kind, n in (("stall", a.stall_listing), ("cut", a.cut_listing),
                                             ("reset", a.reset_listing)) if n is not None), None)
    served = {"listings": 0, "late": a.late_dele is not None}
    tick = 0.05

    class FaultyDTP(DTPHandler):
        def __init__(self, sock, cmd_channel):
            if a.read_rate:
                # A board's receive buffer: what it holds is less than a second of its reading.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, max(4096, a.read_rate // 4))
            super().__init__(sock, cmd_channel)
            self._budget = 0
            self._refill = None

        def enable_receiving(self, type, cmd):
            super().enable_receiving(type, cmd)
            if a.stall_upload:
                self.modify_ioloop_events(0)  # nothing of the upload is read
            elif a.read_rate:
                self._budget = a.read_rate * tick
                self._last = time.monotonic()

        def recv(self, buffer_size):
            if not a.read_rate or not self.receive:
                return super().recv(buffer_size)
            chunk = super().recv(max(1, min(buffer_size, int(self._budget))))
            self._budget -= len(chunk)
            if chunk and self._budget < 1:
                # Nothing more is read until the next tick.
                self.modify_ioloop_events(0)
                self._refill = self.ioloop.call_later(tick, self.refill, _errback=self.handle_error)
            return chunk

        def refill(self):
            now = time.monotonic()
            self._budget = min(self._budget + a.read_rate * (now - self._last), 2 * a.read_rate * tick)
            self._last = now
            self.modify_ioloop_events(self.ioloop.READ)

        def use_sendfile(self):
            return False  # the server's own look at it fails once the file is closed

        def reset(self):
            if self._closed:
                return
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self._resp = ("426 Connection reset; transfer aborted.", logging.debug)
            self.close()

        def close(self):
            if self._refill is not None and not self._refill.cancelled:
                self._refill.cancel()
            super().close()

    class Handler(FTPHandler):
        authorizer = auth
        dtp_handler = FaultyDTP
        abstracted_fs = {"unix": AbstractedFS, "dos": DosFS, "junk": JunkFS}[a.list]
        proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                      if not (a.no_mlsd and k in ("MLSD", "MLST"))}
        def handle(self):
            super().handle()
            self.restart_idle()

        def found_terminator(self):
            self.restart_idle()
            super().found_terminator()

        def restart_idle(self):
            # pyftpdlib's own idle timer fires late or never once reset.
            if a.idle_close is None:
                return
            idle = getattr(self, "_idle", None)
            if idle is not None and not idle.cancelled:
                idle.cancel()
            self._idle = self.ioloop.call_later(a.idle_close, self.idle_close, _errback=self.handle_error)

        def idle_close(self):
            if self._closed:
                return
            if self.data_channel is not None:  # a transfer is no idle time
                self.restart_idle()
                return
            self.respond("421 Control connection timed out.")
            self.close_when_done()
            mark(a.idle_mark)

        def close(self):
            idle = getattr(self, "_idle", None)
            if idle is not None and not idle.cancelled:
                idle.cancel()
            super().close()

        def ftp_NLST(self, path):
            if a.refuse_nlst:
                self.respond("502 NLST not implemented.")
                return None
            return super().ftp_NLST(path)

        def ftp_EPSV(self, line):
            if a.pasv_port is None:
                return super().ftp_EPSV(line)
            self.respond("229 Entering extended passive mode (|||%d|)." % a.pasv_port)
            return None

        def ftp_PASV(self, line):
            if a.pasv_port is None:
                return super().ftp_PASV(line)
            address = self.socket.getsockname()[0].replace(".", ",")
            self.respond("227 Entering passive mode (%s,%d,%d)." % (address, a.pasv_port >> 8, a.pasv_port & 255))
            return None

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if fault is None or cmd not in ("MLSD", "LIST"):
                return super().push_dtp_data(data, isproducer, file, cmd)
            served["listings"] += 1
            struck = served["listings"] - a.listing_fault_from
            if struck < 0 or (a.listing_fault_count is not None and struck >= a.listing_fault_count):
                return super().push_dtp_data(data, isproducer, file, cmd)
            kind, count = fault
            if isproducer:
                data = b"".join(iter(data.more, b""))
            lines = [line for line in data.split(b"\r\n") if line][:count]
            data = b"".join(line + b"\r\n" for line in lines)
            if kind == "cut":
                return super().push_dtp_data(data, False, file, cmd)
            if self.data_channel is None:
                self.respond("150 File status okay. About to open data connection.")
                self._faulty_data = kind, data
                return None
            self.respond("125 Data connection already open. Transfer starting.")
            self.fault(kind, data)
            return None

        def _on_dtp_connection(self):
            super()._on_dtp_connection()
            pending, self._faulty_data = getattr(self, "_faulty_data", None), None
            if pending is not None:
                self.fault(*pending)

        def fault(self, kind, data):
            self.data_channel.push(data)  # and never done
            if kind == "stall":
                mark(a.stall_mark)
            else:
                self.ioloop.call_later(0.5, self.data_channel.reset, _errback=self.handle_error)

        def ftp_DELE(self, path):
            if "*" in a.refuse_delete or os.path.basename(path) in a.refuse_delete:
                self.respond("550 Refused by the test server.")
                return None
            if served["late"]:
                served["late"] = False
                self.ioloop.call_later(a.late_dele, lambda: self.late_dele(path), _errback=self.handle_error)
                return None
            return super().ftp_DELE(path)

        def late_dele(self, path):
            try:
                os.remove(path)
                answer = "250 File removed."
            except OSError as err:
                answer = "550 %s." % err.strerror
            if self.connected and not self._closed:
                self.respond(answer)

        def respond(self, resp, logfun=logging.debug):
            if a.trickle_dele is None or not resp.startswith("250 File removed"):
                return super().respond(resp, logfun)
            self.trickle(resp + "\r\n")
            return None

        def trickle(self, rest):
            if not rest or self._closed:
                return
            self.push(rest[:1])
            self.ioloop.call_later(a.trickle_dele, lambda: self.trickle(rest[1:]), _errback=self.handle_error)

    server = FTPServer((a.address, a.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
