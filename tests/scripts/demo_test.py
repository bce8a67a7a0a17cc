"""scripts/demo ended every way an operator ends it: Ctrl+C, SIGTERM or SIGINT to the
demo's own process, a closed terminal, `timeout`. Each stops the program the usual way
(`Stop service..OK`) and leaves no program running and port 20000 free.

The demo's program listens on port 20000, its plug-in's default: the test runs in a
network namespace of its own, so it never meets another test or a demo on the machine
(it is skipped where no namespace can be made). It runs the real script from a scratch
tree whose build/bin is the tree already built (MUVA_BIN_DIR), with a `cmake` on PATH
that does nothing, so the demo's "bring build/ up to date" builds nothing.
"""

import ctypes
import fcntl
import os
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo")
BIN = os.environ.get("MUVA_BIN_DIR", "")
PORT = 20000  # the demo's port server
START_WAIT_S = 180  # the sanitizer build on a busy machine
END_WAIT_S = 60

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1


def own_network():
    """This process and what it starts from now on get a network of their own,
    loopback up. The reason when that cannot be, else None."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return "no network namespace: " + os.strerror(ctypes.get_errno())
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))
    return None


def port_free():
    """Nothing listens on the port: a listener of our own can take it."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", PORT))
            s.listen()
        except OSError:
            return False
        return True


def processes_below(folder):
    """Process ids whose executable lies below folder."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(os.path.join("/proc", entry, "exe"))
        except OSError:
            continue
        if exe.startswith(folder + os.sep):
            found.append(int(entry))
    return found


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


# (name, whether it runs under timeout, how it is ended).
def sigterm_to_pid(demo, runner):
    os.kill(demo.pid, signal.SIGTERM)


def sigint_to_pid(demo, runner):
    os.kill(demo.pid, signal.SIGINT)


def ctrl_c(demo, runner):
    # What a terminal does: SIGINT to its foreground process group.
    os.killpg(demo.pid, signal.SIGINT)


def terminal_closed(demo, runner):
    # What a terminal that closes does: SIGHUP to its foreground process group.
    os.killpg(demo.pid, signal.SIGHUP)


def timeout_expires(demo, runner):
    # timeout's clock is SIGALRM: this is its expiry, now rather than later.
    os.kill(runner.pid, signal.SIGALRM)


ENDINGS = [
    ("SIGTERM to the demo's pid", False, sigterm_to_pid),
    ("SIGINT to the demo's pid", False, sigint_to_pid),
    ("Ctrl+C", False, ctrl_c),
    ("a closed terminal", False, terminal_closed),
    ("timeout", True, timeout_expires),
]


class DemoEnds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not BIN or not os.path.isfile(os.path.join(BIN, "MUVABavexSoftswitch")):
            raise unittest.SkipTest("MUVA_BIN_DIR holds no built program")
        reason = own_network()
        if reason:
            raise unittest.SkipTest(reason)
        # The demo as a terminal starts it: a SIGINT that this process
        # inherited ignored would be ignored by the demo's shell too, and no
        # trap of a shell can take it then.
        if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
            signal.signal(signal.SIGINT, signal.default_int_handler)

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="demo-test.")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.scratch])
        tree = os.path.join(self.scratch, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(os.path.join(tree, "build"))
        os.symlink(os.path.abspath(DEMO), os.path.join(tree, "scripts", "demo"))
        os.symlink(BIN, os.path.join(tree, "build", "bin"))
        stubs = os.path.join(self.scratch, "stubs")
        os.makedirs(stubs)
        with open(os.path.join(stubs, "cmake"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(stubs, "cmake"), 0o755)
        self.demo_path = os.path.join(tree, "scripts", "demo")
        # The demo makes its folder below TMPDIR: the test's processes are the
        # ones whose executable lies there.
        self.temp = os.path.join(self.scratch, "tmp")
        os.makedirs(self.temp)
        self.env = dict(os.environ, TMPDIR=self.temp, PATH=stubs + os.pathsep + os.environ["PATH"])
        self.addCleanup(self.end_leftovers)

    def end_leftovers(self):
        for pid in processes_below(self.temp):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def test_every_way_the_demo_ends_ends_the_program(self):
        for name, under_timeout, end in ENDINGS:
            with self.subTest(name):
                self.assertTrue(port_free(), "port %d taken before the demo starts" % PORT)
                out_path = os.path.join(self.scratch, name.replace(" ", "_") + ".out")
                command = (["timeout", "600"] if under_timeout else []) + [self.demo_path]
                with open(out_path, "w") as out:
                    # A session of its own, as a job of a terminal is a process group.
                    runner = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                              start_new_session=True)
                try:
                    output = lambda: open(out_path, errors="replace").read()
                    listening = "Port server listening on 0.0.0.0:%d, clients: any" % PORT
                    self.assertTrue(wait_for(lambda: listening in output() and not port_free(), START_WAIT_S),
                                    output())
                    # The demo is the runner itself, or timeout's one child.
                    demo = runner
                    if under_timeout:
                        children = open("/proc/%d/task/%d/children" % (runner.pid, runner.pid)).read().split()
                        self.assertEqual(len(children), 1, children)
                        demo = type("Demo", (), {"pid": int(children[0])})
                    end(demo, runner)
                    try:
                        runner.wait(END_WAIT_S)
                    except subprocess.TimeoutExpired:
                        self.fail("the demo did not end\n" + output())
                    self.assertIn("demo: logs kept in ", output())
                    self.assertIn("Stop service..OK", output())
                    self.assertEqual(processes_below(self.temp), [], output())
                    self.assertTrue(port_free(), output())
                finally:
                    if runner.poll() is None:
                        os.killpg(runner.pid, signal.SIGKILL)
                        runner.wait()
                    self.end_leftovers()
                    wait_for(port_free, END_WAIT_S)


if __name__ == "__main__":
    unittest.main()
