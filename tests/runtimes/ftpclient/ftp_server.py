"""FTP server for the FTP client tests: pyftpdlib on loopback, one user with
full rights in one folder, listing in the form a test asks for.

  --list unix   LIST as "ls -l" (pyftpdlib's own form)
  --list dos    LIST as a DOS/IIS server gives it
  --list junk   LIST in the Unix form with one line of no known form first
  --no-mlsd     neither MLSD nor MLST offered (dropped from FEAT and refused)
  --refuse-delete NAME   DELE of the file NAME answered "550 Refused by the test server."
                         (as a board answers for a file it holds on to); may be repeated

The user "anonymous" logs in with any password.

Run by /usr/bin/python3, which is the interpreter that sees Debian's pyftpdlib.
"""
import argparse
import logging
import os
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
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
    a = p.parse_args()

    logging.basicConfig(level=logging.ERROR)
    auth = DummyAuthorizer()
    if a.user == "anonymous":
        auth.add_anonymous(a.root, perm="elradfmwMT")
    else:
        auth.add_user(a.user, a.password, a.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        authorizer = auth
        abstracted_fs = {"unix": AbstractedFS, "dos": DosFS, "junk": JunkFS}[a.list]
        proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                      if not (a.no_mlsd and k in ("MLSD", "MLST"))}

        def ftp_DELE(self, path):
            if os.path.basename(path) in a.refuse_delete:
                self.respond("550 Refused by the test server.")
                return None
            return super().ftp_DELE(path)

    server = FTPServer(("127.0.0.1", a.port), Handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
