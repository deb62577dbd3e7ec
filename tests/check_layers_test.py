"""The layering check finds what it is there to find, on a small tree of its own."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_downward_includes_and_platform_headers_pass(self):
        write(self.root, "base/a.hpp", "#include <string>\n")
        write(self.root, "vaq/b.cpp", '#include "vaq/b.hpp"\n#include "base/a.hpp"\n')
        write(self.root, "vaq/b.hpp", "#pragma once\n")
        write(self.root, "platform/unix/c.cpp", "#include <unistd.h>\n#include \"base/a.hpp\"\n")
        write(self.root, "audio/d.cpp", "#include <gsm.h>\n")
        write(self.root, "tests/vaq/b_test.cpp",
              '#include "support/files.hpp"\n#include "helper.hpp"\n#include <sys/stat.h>\n')
        write(self.root, "tests/vaq/helper.hpp", "")
        self.assertEqual(check_layers.check_includes(self.root), [])

    def test_each_kind_of_fault_is_reported(self):
        cases = [
            ("vaq/up.cpp", '#include "client/wire.hpp"\n', "points from vaq up or across to client"),
            ("base/up.cpp", '#include "platform/unix/files.hpp"\n', "to platform/unix"),
            ("resample/r.cpp", '#include "base/a.hpp"\n', "from resample up or across to base"),
            ("tests/base/t.cpp", '#include "vaq/x.hpp"\n', "from base up or across to vaq"),
            ("client/os.cpp", "#include <sys/socket.h>\n", "operating-system header <sys/socket.h>"),
            ("base/w.cpp", "#include <windows.h>\n", "operating-system header <windows.h>"),
            ("audio/g.hpp", "#include <gsm.h>\n", "header <gsm.h> of an outside library"),
            ("console/n.cpp", '#include "nowhere/x.hpp"\n', "names no layer"),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel=rel):
                with tempfile.TemporaryDirectory() as root:
                    write(root, rel, text)
                    problems = check_layers.check_includes(root)
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])

    def test_the_fake_audio_library_serves_the_benchmarks_only(self):
        write(self.root, "bench/e.cpp", '#include "tests/audio/fake_palib.hpp"\n')
        self.assertEqual(check_layers.check_includes(self.root), [])
        cases = [
            ("audio/f.cpp", '#include "tests/audio/fake_palib.hpp"\n',
             "from audio up or across to tests/audio"),
            ("bench/g.cpp", '#include "tests/client/x.hpp"\n', "names no layer"),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel=rel):
                with tempfile.TemporaryDirectory() as root:
                    write(root, rel, text)
                    problems = check_layers.check_includes(root)
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])

    def test_links_upward_and_cycles_are_reported(self):
        links = os.path.join(self.root, "links.txt")
        write(self.root, "links.txt",
              "lib_base: base | Threads::Threads\n"
              "lib_vaq: vaq | lib_base;lib_client\n"
              "lib_client: client | lib_vaq;/usr/lib/libgsm.so\n")
        problems = check_layers.check_links(links)
        self.assertTrue(any("lib_vaq links lib_client" in p for p in problems), problems)
        self.assertTrue(any("link each other" in p for p in problems), problems)
        write(self.root, "links.txt", "lib_base: base | \nlib_vaq: vaq | lib_base\n")
        self.assertEqual(check_layers.check_links(links), [])


if __name__ == "__main__":
    unittest.main()
