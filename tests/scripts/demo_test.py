"""scripts/demo ended every way an operator ends it: Ctrl+C, SIGTERM or SIGINT to the
demo's own process, a closed terminal, `timeout`. Each stops the program the usual way
(`Stop service..OK`) and leaves no program running and port 20000 free. And its start
as it meets a busy machine, a second Ctrl+C while it ends, another user who ran it
before (DemoStarts, with stand-ins for the program and the simulator).

The demo's program takes a free port and the demo prints it; another program on port
20000, the plug-in's default (another user's demo), is none of its business. The test
runs in a network namespace of its own, so it never meets another test or a demo on the
machine (it is skipped where no namespace can be made). It runs the real script from a scratch
tree whose build/bin is the tree already built (MUVA_BIN_DIR), with a `cmake` on PATH
that does nothing, so the demo's "bring build/ up to date" builds nothing.
"""

import ctypes
import fcntl
import os
import pwd
import re
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo")
BIN = os.environ.get("MUVA_BIN_DIR", "")
PORT = 20000  # the port server's default, which another user's demo may hold
PRINTED_PORT = re.compile(r"^demo: the port server listens on port (\d+): build/bin/portclient --port \1$", re.M)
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


def printed_port(output):
    """The port the demo printed for its port server, or None."""
    m = PRINTED_PORT.search(output)
    return int(m.group(1)) if m else None


def port_free(port=PORT):
    """Nothing listens on the port: a listener of our own can take it."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", port))
            s.listen()
        except OSError:
            return False
        return True


def processes_below(folder):
    """Process ids whose executable lies below folder, or that run a script or a
    link that lies there (its name is the first or second word of the command)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(os.path.join("/proc", entry, "exe"))
            with open(os.path.join("/proc", entry, "cmdline"), "rb") as f:
                words = f.read().split(b"\0")[:2]
        except OSError:
            continue
        names = [exe] + [w.decode(errors="replace") for w in words]
        if any(name.startswith(folder + os.sep) for name in names):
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


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class DemoTreeCase(unittest.TestCase):
    """The demo's own script run from a scratch tree: scripts/demo, a build/bin that
    make_bin makes, a `cmake` on PATH that does nothing (so the demo's "bring build/
    up to date" builds nothing), and a TMPDIR of its own, open to every user as /tmp
    is. The demo makes its folder there: the test's processes are those below it."""

    def make_tree(self, make_bin):
        self.scratch = tempfile.mkdtemp(prefix="demo-test.")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.scratch])
        os.chmod(self.scratch, 0o755)  # for another user
        tree = os.path.join(self.scratch, "tree")
        os.makedirs(os.path.join(tree, "scripts"))
        os.makedirs(os.path.join(tree, "build"))
        os.symlink(os.path.abspath(DEMO), os.path.join(tree, "scripts", "demo"))
        make_bin(os.path.join(tree, "build", "bin"))
        stubs = os.path.join(self.scratch, "stubs")
        os.makedirs(stubs)
        write_script(os.path.join(stubs, "cmake"), "#!/bin/sh\nexit 0\n")
        self.demo_path = os.path.join(tree, "scripts", "demo")
        self.temp = os.path.join(self.scratch, "tmp")
        os.makedirs(self.temp)
        os.chmod(self.temp, 0o1777)
        self.env = dict(os.environ, TMPDIR=self.temp, PATH=stubs + os.pathsep + os.environ["PATH"])
        self.addCleanup(self.end_leftovers)

    def end_leftovers(self):
        for pid in processes_below(self.temp):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class DemoEnds(DemoTreeCase):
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
        # The tree's build/bin is the tree already built.
        self.make_tree(lambda bin_dir: os.symlink(BIN, bin_dir))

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
                    self.assertTrue(wait_for(lambda: printed_port(output()) is not None, START_WAIT_S), output())
                    port = printed_port(output())
                    listening = "Port server listening on 0.0.0.0:%d, clients: any" % port
                    self.assertIn(listening, output())
                    self.assertFalse(port_free(port), output())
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
                    self.assertTrue(port_free(port), output())
                finally:
                    if runner.poll() is None:
                        os.killpg(runner.pid, signal.SIGKILL)
                        runner.wait()
                    self.end_leftovers()

    def test_with_port_20000_held_by_another_the_printed_port_reaches_its_own_program(self):
        # Another user's demo, as far as this one can tell: a listener on 20000.
        other = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(other.close)
        other.bind(("0.0.0.0", PORT))
        other.listen()
        out_path = os.path.join(self.scratch, "demo.out")
        with open(out_path, "w") as out:
            demo = subprocess.Popen([self.demo_path], stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                    start_new_session=True)
        output = lambda: read(out_path)
        try:
            self.assertTrue(wait_for(lambda: printed_port(output()) is not None
                                     and "Connected to Hardware controller #1" in output(), START_WAIT_S), output())
            port = printed_port(output())
            self.assertNotEqual(port, PORT)
            self.assertNotIn("Port server not started", output())
            # The demo's program answers there: its version message on connecting.
            client = subprocess.run([os.path.join(BIN, "portclient"), "--port", str(port), "--wait", "3000"],
                                    input="", capture_output=True, text=True, timeout=120)
            self.assertIn("1C05000000", client.stdout.split(), client.stdout + client.stderr)
            os.killpg(demo.pid, signal.SIGTERM)
            demo.wait(END_WAIT_S)
            self.assertEqual(processes_below(self.temp), [], output())
        finally:
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGKILL)
                demo.wait()


# Stand-ins, so that a start costs little: the program says it runs and, given
# DEMO_STUB_STOP_S, stops that slowly on SIGTERM (else it ends at once); the
# simulator says where it listens and waits to be ended.
STUB_PROGRAM = """#!/bin/sh
[ -n "$DEMO_STUB_STOP_S" ] || exit 0
trap 'echo "stub: stopping"; sleep "$DEMO_STUB_STOP_S"; echo "stub: stopped"; exit 0' TERM
echo "stub: running"
while :; do sleep 0.1; done
"""
STUB_SIMULATOR = """#!/bin/sh
echo "ctlsim: listening on 127.0.0.1:9"
while :; do sleep 0.1; done
"""
BUSY_LOOPS_PER_CORE = 1
STARTS = 20


def as_user(uid, gid):
    def become():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return become


class DemoStarts(DemoTreeCase):
    """The demo's own script, from a tree whose build/bin holds stand-ins (the
    real simulator where it is asked for)."""

    def make_stub_tree(self, real_simulator):
        def make_bin(bin_dir):
            os.makedirs(bin_dir)
            write_script(os.path.join(bin_dir, "MUVABavexSoftswitch"), STUB_PROGRAM)
            if real_simulator:
                os.symlink(os.path.join(BIN, "ctlsim"), os.path.join(bin_dir, "ctlsim"))
            else:
                write_script(os.path.join(bin_dir, "ctlsim"), STUB_SIMULATOR)
        self.make_tree(make_bin)

    def run_demo(self, user=None):
        result = subprocess.run([self.demo_path], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=120, preexec_fn=as_user(*user) if user else None)
        return result.returncode, result.stdout.decode(errors="replace")

    def test_it_starts_every_time_beside_busy_loops(self):
        self.make_stub_tree(real_simulator=False)
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"])
                for _ in range(BUSY_LOOPS_PER_CORE * (os.cpu_count() or 1))]
        try:
            for start in range(STARTS):
                status, output = self.run_demo()
                self.assertEqual(status, 0, "start %d\n%s" % (start + 1, output))
                self.assertIn("demo: simulated controller #1 on 127.0.0.1:9", output)
                self.assertIn("demo: logs kept in ", output)
        finally:
            for loop in busy:
                loop.kill()
                loop.wait()
        self.assertEqual(processes_below(self.temp), [])

    def test_a_second_ctrl_c_while_it_ends_still_ends_the_simulator(self):
        if not BIN or not os.path.isfile(os.path.join(BIN, "ctlsim")):
            raise unittest.SkipTest("MUVA_BIN_DIR holds no built simulator")
        if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
            signal.signal(signal.SIGINT, signal.default_int_handler)
        self.make_stub_tree(real_simulator=True)
        out_path = os.path.join(self.scratch, "demo.out")
        env = dict(self.env, DEMO_STUB_STOP_S="2")
        with open(out_path, "w") as out:
            demo = subprocess.Popen([self.demo_path], stdout=out, stderr=subprocess.STDOUT, env=env,
                                    start_new_session=True)
        output = lambda: read(out_path)
        try:
            self.assertTrue(wait_for(lambda: "stub: running" in output(), START_WAIT_S), output())
            self.assertEqual(len([p for p in processes_below(self.temp)
                                  if "ctlsim" in read("/proc/%d/cmdline" % p)]), 1, output())
            os.killpg(demo.pid, signal.SIGINT)
            self.assertTrue(wait_for(lambda: "stub: stopping" in output(), END_WAIT_S), output())
            os.killpg(demo.pid, signal.SIGINT)  # while the demo waits for the program to end
            demo.wait(END_WAIT_S)
            self.assertIn("stub: stopped", output())
            self.assertIn("demo: logs kept in ", output())
            self.assertEqual(processes_below(self.temp), [], output())
        finally:
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGKILL)
                demo.wait()

    def test_a_second_user_runs_it_after_the_first(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("runs the demo as another user, which needs root")
        self.make_stub_tree(real_simulator=False)
        status, output = self.run_demo()
        self.assertEqual(status, 0, output)
        try:
            nobody = pwd.getpwnam("nobody")
            user = (nobody.pw_uid, nobody.pw_gid)
        except KeyError:
            user = (65533, 65533)
        status, output = self.run_demo(user)
        self.assertEqual(status, 0, output)
        self.assertIn("demo: logs kept in ", output)
        # Nothing of either run is left in the shared folder but their own
        # scratch folders.
        left = sorted(name for name in os.listdir(self.temp) if not name.startswith("muva-demo."))
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
