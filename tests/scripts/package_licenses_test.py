#!/usr/bin/env python3
"""package_licenses.py on small packages: it passes a package whose notices
name only texts inside it, and names each fault of the others."""
import pathlib
import subprocess
import sys
import tempfile
import zipfile

CHECK = pathlib.Path(__file__).with_name("package_licenses.py")
NOTICE = "lumetra-mypage/licenses/curl.txt"
GPL2 = "lumetra-mypage/licenses/common/GPL-2.txt"
GPL3 = "lumetra-mypage/licenses/common/GPL-3.txt"

# name, files of the package, expected status, words expected in the output
CASES = [
    ("texts in the package", {NOTICE: "see `licenses\\common\\GPL-2.txt'.\r\n", GPL2: "GPL 2"},
     0, "every license text"),
    ("a Debian path", {NOTICE: "in `/usr/share/common-licenses/GPL-2'.\r\n"},
     1, "points at /usr/share/common-licenses/GPL-2"),
    ("a text missing", {NOTICE: "see licenses\\common\\GPL-3.txt.\r\n", GPL2: "GPL 2"},
     1, "lacks"),
    ("a text no notice names", {NOTICE: "see licenses\\common\\GPL-2.txt\r\n", GPL2: "GPL 2",
                                GPL3: "GPL 3"}, 1, "GPL-3.txt is named by no notice"),
    ("one text twice", {NOTICE: "licenses\\common\\GPL-2.txt licenses\\common\\GPL-3.txt",
                        GPL2: "same", GPL3: "same"}, 1, "same text"),
]

failures = 0
with tempfile.TemporaryDirectory() as work:
    for name, files, status, words in CASES:
        package = pathlib.Path(work) / "package.zip"
        with zipfile.ZipFile(package, "w") as archive:
            for path, text in files.items():
                archive.writestr(path, text)
        run = subprocess.run([sys.executable, str(CHECK), str(package)], capture_output=True,
                             text=True)
        if run.returncode != status or words not in run.stdout:
            print(f"FAIL {name}: status {run.returncode}, output: {run.stdout}{run.stderr}")
            failures += 1
print(f"{len(CASES) - failures} passed, {failures} failed")
sys.exit(1 if failures else 0)
