#!/usr/bin/python3
"""The Windows package: smstag-<version>-windows-i686.zip with one top folder,
smstag-<version>/, holding smstag.dll and smstag.exe (stripped), README.txt,
LICENSE.txt, CHANGELOG.txt and NOTICES.txt (the notices of the libraries in
the two programs). The version is the one the build was configured with
(CMake's project version, which the DLL's version resource and the tool's
--version carry too); a CHANGELOG without a section for it stops the package.

usage: make_dist.py BUILD_DIR OUT_DIR     (BUILD_DIR: build/windows-i686)
"""
import os
import re
import shutil
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The notices of notices/README.md's table, in its order.
NOTICES = ["gcc-mingw-w64-base", "mingw-w64-common", "libcli11-dev", "nlohmann-json3-dev",
           "libutfcpp-dev"]


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def changelog_has(version):
    return re.search(r"^## %s\b" % re.escape(version), read(os.path.join(ROOT, "CHANGELOG.md")),
                     re.M) is not None


def main(build_dir, out_dir):
    version = read(os.path.join(build_dir, "version.txt")).strip()
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        sys.exit("make_dist: no X.Y.Z version in %s/version.txt" % build_dir)
    if not changelog_has(version):
        sys.exit("make_dist: CHANGELOG.md has no section \"## %s\"" % version)
    top = "smstag-%s" % version
    stage = os.path.join(out_dir, top)
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    for name in ("smstag.dll", "smstag.exe"):
        shutil.copy(os.path.join(build_dir, "bin", name), stage)
        # A panel needs no debug information; exports and the version resource stay.
        subprocess.run(["i686-w64-mingw32-strip", os.path.join(stage, name)], check=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "readme_txt.py"),
                    os.path.join(ROOT, "README.md"), os.path.join(stage, "README.txt")],
                   check=True)
    texts = {
        "LICENSE.txt": read(os.path.join(ROOT, "LICENSE")),
        "CHANGELOG.txt": read(os.path.join(ROOT, "CHANGELOG.md")),
        "NOTICES.txt": read(os.path.join(ROOT, "notices", "README.md")) + "".join(
            "\n\n%s\n%s: /usr/share/doc/%s/copyright\n%s\n\n%s" %
            ("=" * 78, p, p, "=" * 78, read(os.path.join(ROOT, "notices", p + ".copyright")))
            for p in NOTICES),
    }
    for name, text in texts.items():
        with open(os.path.join(stage, name), "wb") as f:
            f.write(crlf(text))
    archive = os.path.join(out_dir, "%s-windows-i686.zip" % top)
    names = ["smstag.dll", "smstag.exe", "README.txt", "LICENSE.txt", "CHANGELOG.txt",
             "NOTICES.txt"]
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(stage, top + "/")
        for name in names:
            z.write(os.path.join(stage, name), top + "/" + name)
    print(archive)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
