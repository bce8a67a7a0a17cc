"""scripts/check-layers over small trees written to a scratch folder."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check-layers")

# A few real headers of each layer, so the cases below only add the includer.
BASE_TREE = {
    "platform/Strings.h": "",
    "app/Ulog.h": '#include "platform/Strings.h"\n',
    "runtimes/include/ftp_client.h": "",
    "Lib/ASN1/ucf/coderexport.h": "",
    "protocol/Perasnfilter.h": '#include "Lib/ASN1/ucf/coderexport.h"\n',
    "router/Urouting.h": '#include "protocol/MessageModule.h"\n',
    "router/Uroutmanage.h": '#include "router/Ucustomsoftswitch.h"\n',
    "router/Ucustomsoftswitch.h": '#include "router/model/Umeltarcontext.h"\n',
    "router/Upluginfactory.h": "",
    "router/model/Umeltarcontext.h": '#include "router/model/Uroutingrecords.h"\n',
    "router/model/Uroutingrecords.h": "#include <string>\n",
    "router/model/Uroutingconvert.h": '#include "router/model/Uroutingrecords.h"\n'
                                      '#include "protocol/TermModule.h"\n',
    "plugins/muva/Umuvanewprot.h": '#include "router/Ucustomsoftswitch.h"\n',
    "tests/common/Fake.h": '#include "router/Urouting.h"\n',
}

# (what the case shows, files added to the base tree, the lines expected).
CASES = [
    ("a downward include and a generated protocol header are allowed",
     {"router/Uroutsend.cpp": '#include "router/Urouting.h"\n#include "app/Ulog.h"\n'
                              '#include "protocol/MessageModule.h"\n#include <string>\n'},
     []),
    ("the model may not include the router thread",
     {"router/model/Umeltarcontext.cpp": '#include "router/model/Uroutingrecords.h"\n'
                                         '  #  include "router/Urouting.h"\n'},
     ["router/model/Umeltarcontext.cpp:2: router/model/ may not include router/Urouting.h"]),
    ("a plug-in may not include another plug-in",
     {"plugins/q584/Utoq584.cpp": '#include "router/model/Uroutingrecords.h"\n'
                                  '#include "plugins/muva/Umuvanewprot.h"\n'},
     ["plugins/q584/Utoq584.cpp:2: plugins/q584/ may not include plugins/muva/Umuvanewprot.h"]),
    ("a plug-in may not include the protocol itself",
     {"plugins/q584/Uq584log.cpp": '#include "protocol/Perasnfilter.h"\n'},
     ["plugins/q584/Uq584log.cpp:1: plugins/q584/ may not include protocol/Perasnfilter.h"]),
    ("a plug-in sees the base, the registry and the model, not the router's inside",
     {"plugins/Uplugins.cpp": '#include "plugins/muva/Umuvanewprot.h"\n'
                              '#include "router/Upluginfactory.h"\n#include "router/Uroutmanage.h"\n',
      "plugins/muva/Umuvanewprot.cpp": '#include "router/Upluginfactory.h"\n'
                                       '#include "router/model/Umeltarcontext.h"\n'
                                       '#include "router/Uroutmanage.h"\n'
                                       '#include "router/model/Uroutingconvert.h"\n'},
     ["plugins/Uplugins.cpp:3: plugins/ may not include router/Uroutmanage.h",
      "plugins/muva/Umuvanewprot.cpp:3: plugins/muva/ may not include router/Uroutmanage.h",
      "plugins/muva/Umuvanewprot.cpp:4: plugins/muva/ may not include router/model/Uroutingconvert.h"]),
    ("a plug-in may not reach the protocol or the coder through a header it may include",
     {"router/model/Umeltarplayer.h": '#include "Lib/ASN1/ucf/coderexport.h"\n',
      "router/model/Uroutingrecords.h": '#include "protocol/TermModule.h"\n',
      "plugins/q584/Utoq584.h": '#include "router/Ucustomsoftswitch.h"\n',
      "plugins/q584/Utoq584.cpp": '#include "plugins/q584/Utoq584.h"\n'
                                  '#include "router/model/Umeltarplayer.h"\n'},
     ["plugins/muva/Umuvanewprot.h:1: plugins/muva/ may not reach protocol/TermModule.h"
      " through router/Ucustomsoftswitch.h",
      "plugins/q584/Utoq584.cpp:1: plugins/q584/ may not reach protocol/TermModule.h"
      " through plugins/q584/Utoq584.h",
      "plugins/q584/Utoq584.cpp:2: plugins/q584/ may not reach Lib/ASN1/ucf/coderexport.h"
      " through router/model/Umeltarplayer.h",
      "plugins/q584/Utoq584.h:1: plugins/q584/ may not reach protocol/TermModule.h"
      " through router/Ucustomsoftswitch.h"]),
    ("an include beside the file is its folder's, a climbing one is judged where it lands",
     {"router/Utrace.cpp": '#include "Urouting.h"\n',
      "platform/DirWatch.cpp": '#include "../app/Ulog.h"\n'},
     ["platform/DirWatch.cpp:1: platform/ may not include app/Ulog.h"]),
    ("angle brackets naming a tree file are checked too",
     {"app/Uqueue.cpp": "#include <router/Urouting.h>\n#include <vector>\n"},
     ["app/Uqueue.cpp:1: app/ may not include router/Urouting.h"]),
    ("no source includes the tests, while tests include anything",
     {"app/Usomeservice.cpp": '#include "tests/common/Fake.h"\n'},
     ["app/Usomeservice.cpp:1: app/ may not include tests/common/Fake.h"]),
    ("app reaches the run-time libraries only through their ABI headers",
     {"app/Uftpclientdllwrapper.cpp": '#include "runtimes/include/ftp_client.h"\n'
                                      '#include "runtimes/ftpclient/ftp_connection.h"\n',
      "runtimes/ftpclient/ftp_connection.h": ""},
     ["app/Uftpclientdllwrapper.cpp:2: app/ may not include runtimes/ftpclient/ftp_connection.h"]),
    ("a quoted name found nowhere is judged as written",
     {"router/Uroutmanage.cpp": '#include "Missing.h"\n'},
     ["router/Uroutmanage.cpp:1: router/ may not include Missing.h"]),
    ("a folder the table has no row for fails",
     {"newlayer/Thing.cpp": '#include "platform/Strings.h"\n'},
     ["newlayer/Thing.cpp:1: no layer row holds this folder"]),
    ("a generated header in angle brackets is judged like any other",
     {"plugins/q584/Uq584log.cpp": "#include <protocol/TermModule.h>\n#include <sys/types.h>\n",
      "app/Uqueue.cpp": "#include <xcheck/XCheckModule.h>\n#include <gtest/gtest.h>\n",
      "router/model/Umeltarplayer.h": "#include <protocol/TermModule.h>\n",
      "plugins/muva/Umuvanewprot.cpp": '#include "router/model/Umeltarplayer.h"\n'},
     ["app/Uqueue.cpp:1: app/ may not include xcheck/XCheckModule.h",
      "plugins/muva/Umuvanewprot.cpp:1: plugins/muva/ may not reach protocol/TermModule.h"
      " through router/model/Umeltarplayer.h",
      "plugins/q584/Uq584log.cpp:1: plugins/q584/ may not include protocol/TermModule.h"]),
    ("files of every C and C++ suffix are read, and a tree file any of them includes",
     {"app/Uqueue.cc": '#include "router/Urouting.h"\n',
      "platform/Strings.hh": '#include "app/Ulog.h"\n',
      "plugins/muva/Ucodes.inc": '#include "protocol/Perasnfilter.h"\n',
      "plugins/muva/Umuvanewprot.cpp": '#include "Ucodes.inc"\n',
      "app/Usomeservice.cpp": '#include "Ukeys.def"\n',
      "app/Ukeys.def": '#include "router/Urouting.h"\n'},
     ["app/Ukeys.def:1: app/ may not include router/Urouting.h",
      "app/Uqueue.cc:1: app/ may not include router/Urouting.h",
      "platform/Strings.hh:1: platform/ may not include app/Ulog.h",
      "plugins/muva/Ucodes.inc:1: plugins/muva/ may not include protocol/Perasnfilter.h",
      "plugins/muva/Umuvanewprot.cpp:1: plugins/muva/ may not reach protocol/Perasnfilter.h"
      " through plugins/muva/Ucodes.inc"]),
    ("an include split over continued lines or with a comment in it is read whole",
     {"app/Uqueue.cpp": '#include \\\n  "router/Urouting.h"\n'
                        '  #  \\\n include <router/Uroutmanage.h>\n'
                        '#include /* the thread */ "router/Urouting.h"\n'},
     ["app/Uqueue.cpp:1: app/ may not include router/Urouting.h",
      "app/Uqueue.cpp:3: app/ may not include router/Uroutmanage.h",
      "app/Uqueue.cpp:5: app/ may not include router/Urouting.h"]),
    ("an include is read as the compiler reads it: after a comment, as a digraph, past a byte-order mark",
     {"plugins/q584/Uq584log.cpp": "/**/#include <protocol/TermModule.h>\n"
                                   "%:include <protocol/Perasnfilter.h>\n"
                                   "/* two\n lines */ # /* c */ include_next /* d */ <router/Urouting.h>\n"
                                   "  %: import <router/Uroutmanage.h> // e\n"
                                   "#include \\  \n <app/../router/Urouting.h>\r\n",
      "plugins/muva/Umuvanewprot.cpp": "\ufeff#include <protocol/TermModule.h>\n"},
     ["plugins/muva/Umuvanewprot.cpp:1: plugins/muva/ may not include protocol/TermModule.h",
      "plugins/q584/Uq584log.cpp:1: plugins/q584/ may not include protocol/TermModule.h",
      "plugins/q584/Uq584log.cpp:2: plugins/q584/ may not include protocol/Perasnfilter.h",
      "plugins/q584/Uq584log.cpp:4: plugins/q584/ may not include router/Urouting.h",
      "plugins/q584/Uq584log.cpp:5: plugins/q584/ may not include router/Uroutmanage.h",
      "plugins/q584/Uq584log.cpp:6: plugins/q584/ may not include router/Urouting.h"]),
    ("an include through a build folder, or by a path from outside, is judged as the header it names",
     {"plugins/q584/Uq584log.cpp": "#include <build/protocol/generated/protocol/TermModule.h>\n"
                                   '#include "../../build-asan/tests/common/xcheck/generated/xcheck/X.h"\n'
                                   '#include "{root}/router/Urouting.h"\n'
                                   "#include <../{base}/router/Uroutmanage.h>\n",
      "app/Uqueue.cpp": "#include <build/CMakeFiles/Made.h>\n",
      ".gitignore": "/build/\n", "build/CMakeFiles/Made.h": ""},
     ["app/Uqueue.cpp:1: app/ may not include build/CMakeFiles/Made.h",
      "plugins/q584/Uq584log.cpp:1: plugins/q584/ may not include protocol/TermModule.h",
      "plugins/q584/Uq584log.cpp:2: plugins/q584/ may not include xcheck/X.h",
      "plugins/q584/Uq584log.cpp:3: plugins/q584/ may not include router/Urouting.h",
      "plugins/q584/Uq584log.cpp:4: plugins/q584/ may not include router/Uroutmanage.h"]),
    ("what a comment or a text holds is no include",
     {"platform/DirWatch.cpp": '/*\n#include "app/Ulog.h"\n*/\n// #include "app/Ulog.h"\n'
                               'const char* k = "/*"; // */\n#include "platform/Strings.h"\n'
                               'const char* r = R"x(\n#include "app/Ulog.h"\n)x";\n'
                               'int y; /* two\n lines */ #include "app/Ulog.h"\n'}, []),
    ("an include that a macro names cannot be judged, so it is refused",
     {"router/Uroutsend.cpp": '#define LOG_HEADER "app/Ulog.h"\n#include LOG_HEADER\n',
      "tests/common/Macro.cpp": '#include LOG_HEADER\n'},
     ["router/Uroutsend.cpp:2: router/ may not include what a macro names (LOG_HEADER)"]),
    ("a build tree that git ignores is not read",
     {".gitignore": "/build/\n",
      "build/protocol/generated/protocol/MessageModule.h": '#include "router/Urouting.h"\n'},
     []),
]


def write_files(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        # "{root}" stands for the tree's own path, "{base}" for its name.
        with open(full, "w", encoding="utf-8", newline="") as f:
            f.write(text.replace("{root}", root).replace("{base}", os.path.basename(root)))


def run_check(files, untracked=None):
    """Writes the tree into a fresh git folder, staged as git would add it
    (what .gitignore names stays out), then the untracked files."""
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["git", "init", "-q", root], check=True)
        write_files(root, {**BASE_TREE, **files})
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        write_files(root, untracked or {})
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines(), done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name):
                status, lines, errors = run_check(files)
                self.assertEqual(lines, expected)
                self.assertEqual(status, 1 if expected else 0, errors)

    def test_only_the_files_git_tracks_are_read(self):
        # A second build in the tree that git does not ignore (its generated
        # header, its compiler probe) and a file nobody has added yet.
        untracked = {"out/CMakeCache.txt": "CMAKE_BUILD_TYPE:STRING=Debug\n",
                     "out/CMakeFiles/3.25.1/CompilerIdCXX/CMakeCXXCompilerId.cpp": '#include "router/Urouting.h"\n',
                     "out/protocol/generated/protocol/MessageModule.h": '#include "router/Urouting.h"\n',
                     "platform/Scratch.cpp": '#include "app/Ulog.h"\n'}
        self.assertEqual(run_check({}, untracked), (0, [], ""))
        # A tracked file's include into that build is judged all the same.
        status, lines, errors = run_check({"app/Uqueue.cpp": '#include "out/protocol/generated/protocol/MessageModule.h"\n'
                                                             '#include "out/CMakeFiles/Made.h"\n'}, untracked)
        self.assertEqual(lines, ["app/Uqueue.cpp:1: app/ may not include protocol/MessageModule.h",
                                 "app/Uqueue.cpp:2: app/ may not include out/CMakeFiles/Made.h"])
        self.assertEqual(status, 1, errors)

    def test_a_build_holds_the_reading_to_what_the_compiler_opened(self):
        # The compiler here reads trigraphs, which the reading does not
        # know: the include it opens through one is refused with the build
        # alone. The generated header, read in the build, hides nothing.
        cxx = os.environ.get("MUVA_CXX") or shutil.which("c++")
        ninja = os.environ.get("MUVA_NINJA") or shutil.which("ninja")
        if cxx is None or ninja is None:
            self.skipTest("no compiler or no Ninja")
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["git", "init", "-q", root], check=True)
            files = {**BASE_TREE,
                     ".gitignore": "/build/\n",
                     "plugins/q584/Uq584log.cpp": "??=include <protocol/Perasnfilter.h>\n",
                     "router/Uroutsend.cpp": '#include "router/Urouting.h"\n',
                     "build/protocol/generated/protocol/MessageModule.h": '#include "Lib/ASN1/ucf/coderexport.h"\n',
                     "build/build.ninja": (
                         "rule cxx\n"
                         "  command = %s -std=c++14 -trigraphs -w -I%s -I%s/build/protocol/generated"
                         " -MD -MF $out.d -c $in -o $out\n"
                         "  depfile = $out.d\n  deps = gcc\n"
                         "build log.o: cxx ../plugins/q584/Uq584log.cpp\n"
                         "build send.o: cxx ../router/Uroutsend.cpp\n") % (cxx, root, root)}
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            subprocess.run(["git", "-C", root, "add", "-A"], check=True)
            subprocess.run([ninja, "-C", os.path.join(root, "build")], check=True, capture_output=True)
            alone = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual((alone.returncode, alone.stdout), (0, ""), alone.stderr)
            built = subprocess.run([sys.executable, SCRIPT, root, "--build", os.path.join(root, "build"),
                                    "--ninja", ninja], capture_output=True, text=True)
            self.assertEqual(built.stdout.splitlines(), [
                "plugins/q584/Uq584log.cpp:1: the compiler opens Lib/ASN1/ucf/coderexport.h,"
                " which the reading of the includes does not reach",
                "plugins/q584/Uq584log.cpp:1: the compiler opens protocol/Perasnfilter.h,"
                " which the reading of the includes does not reach"])
            self.assertEqual(built.returncode, 1, built.stderr)
            # Changed since it was compiled, the source's record tells nothing.
            source = os.path.join(root, "plugins/q584/Uq584log.cpp")
            with open(source, "w") as f:
                f.write('#include "router/Ucustomsoftswitch.h"\n')
            later = os.stat(os.path.join(root, "build", "log.o")).st_mtime + 10
            os.utime(source, (later, later))
            again = subprocess.run([sys.executable, SCRIPT, root, "--build", os.path.join(root, "build"),
                                    "--ninja", ninja], capture_output=True, text=True)
            self.assertEqual((again.returncode, again.stdout), (0, ""), again.stderr)

    def test_a_committed_file_is_read_as_well(self):
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["git", "init", "-q", root], check=True)
            os.makedirs(os.path.join(root, "platform"))
            with open(os.path.join(root, "platform", "Event.cpp"), "w") as f:
                f.write('#include "router/Urouting.h"\n')
            subprocess.run(["git", "-C", root, "add", "."], check=True)
            done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(done.stdout.splitlines(),
                             ["platform/Event.cpp:1: platform/ may not include router/Urouting.h"])
            self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    unittest.main()
