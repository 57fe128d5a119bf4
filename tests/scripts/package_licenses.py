#!/usr/bin/env python3
"""Checks the license files of the Windows package (the zip named).

Every text file in it may name license texts only by their place in the
package (licenses\\common\\NAME.txt): a path on the build machine, such as a
Debian system's /usr/share/common-licenses/, names a file a player does not
have. Every text named must be in the package, each text under
licenses/common/ must be named by some notice, and no text may be there twice.

  package_licenses.py PACKAGE.zip
"""
import hashlib
import re
import sys
import zipfile

TOP = "lumetra-mypage/"
COMMON = TOP + "licenses/common/"
# A path of the build machine: an absolute POSIX path under a system folder.
MACHINE_PATH = re.compile(r"(?<![\w.\\/])/(?:usr|etc|var|opt|home|lib|srv)/[\w./+-]*")
REFERENCE = re.compile(r"licenses[\\/]common[\\/]([\w.+-]+?\.txt)")


def problems(package):
    found = []
    with zipfile.ZipFile(package) as archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
        texts = {n: archive.read(n).decode("utf-8", "replace") for n in names if n.endswith(".txt")}
    named = set()
    for name, text in texts.items():
        for path in sorted(set(MACHINE_PATH.findall(text))):
            found.append(f"{name} points at {path}, outside the package")
        for text_name in REFERENCE.findall(text):
            named.add(text_name)
            if COMMON + text_name not in texts:
                found.append(f"{name} names licenses/common/{text_name}, which the package lacks")
    seen = {}
    for name in sorted(n for n in texts if n.startswith(COMMON)):
        if name[len(COMMON):] not in named:
            found.append(f"{name} is named by no notice")
        digest = hashlib.sha256(texts[name].encode()).hexdigest()
        if digest in seen:
            found.append(f"{name} is the same text as {seen[digest]}")
        seen.setdefault(digest, name)
    return found


def main(args):
    if len(args) != 1 or args[0].startswith("-"):
        print("usage: package_licenses.py PACKAGE.zip", file=sys.stderr)
        return 2
    found = problems(args[0])
    for line in found:
        print("FAIL", line)
    if found:
        return 1
    print(f"{args[0]}: every license text named is in the package, once")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
