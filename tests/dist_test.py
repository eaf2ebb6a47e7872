#!/usr/bin/python3
"""The Windows package as an integrator unpacks it: scripts/make_dist.py run on
the build, the zip opened, its one top folder named after the build's version,
the files there, and the version of the folder, the DLL's version resource (as
the unpacked smstag.exe --version shows it, under wine) and the changelog's
newest section in agreement.

SMSTAG_BUILD_DIR: the windows-i686 build; SMSTAG_VERSION: CMake's project
version; SMSTAG_EMULATOR: the program that runs smstag.exe (wine).
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ["SMSTAG_BUILD_DIR"]
VERSION = os.environ["SMSTAG_VERSION"]
EMULATOR = os.environ.get("SMSTAG_EMULATOR", "").split()
FILES = {"smstag.dll", "smstag.exe", "README.txt", "LICENSE.txt", "CHANGELOG.txt", "NOTICES.txt"}


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        out = os.path.join(cls.tmp.name, "out")
        os.makedirs(out)
        p = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_dist.py"), BUILD,
                            out], capture_output=True, text=True)
        if p.returncode != 0:
            raise AssertionError("make_dist.py failed: " + p.stderr)
        cls.zip_path = p.stdout.strip()
        cls.unpacked = os.path.join(cls.tmp.name, "unpacked")
        with zipfile.ZipFile(cls.zip_path) as z:
            cls.names = z.namelist()
            z.extractall(cls.unpacked)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def top(self):
        return os.path.join(self.unpacked, "smstag-" + VERSION)

    def text(self, name):
        with open(os.path.join(self.top(), name), "rb") as f:
            return f.read()

    def test_one_top_folder_named_after_the_version_with_the_files(self):
        self.assertEqual(os.path.basename(self.zip_path), "smstag-%s-windows-i686.zip" % VERSION)
        self.assertEqual({n.split("/")[0] for n in self.names}, {"smstag-" + VERSION})
        self.assertEqual({n.split("/", 1)[1] for n in self.names} - {""}, FILES)
        self.assertEqual(set(os.listdir(self.top())), FILES)

    def test_the_tool_and_the_dll_show_the_folders_version(self):
        env = dict(os.environ, WINEDEBUG="-all")
        p = subprocess.run(EMULATOR + [os.path.join(self.top(), "smstag.exe"), "--version"],
                           capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        m = re.fullmatch(r"smstag (\S+)\r?\ndriver (.*), file version (\S+)\r?\n", p.stdout)
        self.assertTrue(m, p.stdout)
        self.assertEqual(m.group(1), VERSION)
        self.assertEqual(m.group(3), VERSION + ".0")
        # The DLL it read is the unpacked one, beside it.
        self.assertTrue(m.group(2).lower().endswith("smstag-%s\\smstag.dll" % VERSION), m.group(2))

    def test_texts_for_notepad_licence_changes_and_notices(self):
        for name in FILES - {"smstag.dll", "smstag.exe"}:
            data = self.text(name)
            self.assertNotRegex(data, rb"(?<!\r)\n", name + ": a line that does not end in CR LF")
        self.assertTrue(self.text("LICENSE.txt").startswith(b"MIT License\r\n"))
        self.assertIn(b"MIT", self.text("README.txt"))
        # The newest section of the changelog is this version's.
        sections = re.findall(rb"^## (\S+)", self.text("CHANGELOG.txt"), re.M)
        self.assertEqual(sections[0].decode(), VERSION)
        notices = self.text("NOTICES.txt")
        for mark in (b"GCC RUNTIME LIBRARY EXCEPTION", b"Upstream-Name: mingw-w64",
                     b"mingw-w64-libraries/winpthreads", b"Upstream-Name: CLI11",
                     b"Upstream-Name: nlohmann-json", b"Upstream-Name: UTF8-CPP"):
            self.assertIn(mark, notices)


if __name__ == "__main__":
    unittest.main()
