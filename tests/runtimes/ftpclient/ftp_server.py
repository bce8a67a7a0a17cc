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
  --stall-mark PATH      the file PATH is made once a listing has stalled
  --stall-upload         an upload's data connection is never read, and never answered
  --address A            listen on A (default 127.0.0.1)

The user "anonymous" logs in with any password.

Run by /usr/bin/python3, which is the interpreter that sees Debian's pyftpdlib.
"""
import argparse
import logging
import os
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
    p.add_argument("--stall-mark")
    p.add_argument("--stall-upload", action="store_true")
    p.add_argument("--address", default="127.0.0.1")
    a = p.parse_args()

    logging.basicConfig(level=logging.ERROR)
    auth = DummyAuthorizer()
    if a.user == "anonymous":
        auth.add_anonymous(a.root, perm="elradfmwMT")
    else:
        auth.add_user(a.user, a.password, a.root, perm="elradfmwMT")

    class StallingDTP(DTPHandler):
        def enable_receiving(self, type, cmd):
            super().enable_receiving(type, cmd)
            if a.stall_upload:
                self.modify_ioloop_events(0)  # nothing of the upload is read

    class Handler(FTPHandler):
        authorizer = auth
        dtp_handler = StallingDTP
        abstracted_fs = {"unix": AbstractedFS, "dos": DosFS, "junk": JunkFS}[a.list]
        proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                      if not (a.no_mlsd and k in ("MLSD", "MLST"))}

        def ftp_NLST(self, path):
            if a.refuse_nlst:
                self.respond("502 NLST not implemented.")
                return None
            return super().ftp_NLST(path)

        def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
            if a.stall_listing is None or cmd not in ("MLSD", "LIST"):
                return super().push_dtp_data(data, isproducer, file, cmd)
            if isproducer:
                data = b"".join(iter(data.more, b""))
            lines = data.split(b"\r\n")[:a.stall_listing]
            data = b"".join(line + b"\r\n" for line in lines)
            if self.data_channel is None:
                self.respond("150 File status okay. About to open data connection.")
                self._stalled_data = data
                return None
            self.respond("125 Data connection already open. Transfer starting.")
            self.stall(data)
            return None

        def _on_dtp_connection(self):
            super()._on_dtp_connection()
            data, self._stalled_data = getattr(self, "_stalled_data", None), None
            if data is not None:
                self.stall(data)

        def stall(self, data):
            self.data_channel.push(data)  # and never done
            if a.stall_mark:
                open(a.stall_mark, "w").close()

        def ftp_DELE(self, path):
            if "*" in a.refuse_delete or os.path.basename(path) in a.refuse_delete:
                self.respond("550 Refused by the test server.")
                return None
            return super().ftp_DELE(path)

    server = FTPServer((a.address, a.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
