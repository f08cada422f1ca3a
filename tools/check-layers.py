#!/usr/bin/env python3
"""Checks the layer rule on the includes of every C and C++ file git knows.

The layers are the folders of KX_FOLDERS in the top-level CMakeLists.txt, in order: a file may
include its own folder and the folders listed before it, never one listed after it. A folder's
tests/ and internal/ belong to it. Test-support folders (testsupport/...) sit at the layer of the
folder listed just before them and serve only test code (tests, bench/, fuzz/, test support).
The simulated world (sim/) is the peer that tests of every layer drive, so test code may include
it wherever it sits.
The driver side (vaderadado/) keeps apart from the programs' libraries. Only platform/ includes
the Linux system headers, and every quoted include is a path from the repository root.

Prints one line per fault and exits 1 when there is any.
"""

import os
import re
import subprocess
import sys

# Linux and POSIX headers; the C and C++ standard headers and the libraries the tree uses are fine.
SYSTEM_HEADERS = re.compile(
    r"^(sys|linux|asm|bits|netinet|arpa|net)/|^(unistd|fcntl|dlfcn|pthread|poll|dirent|termios|"
    r"semaphore|spawn|syslog|pwd|grp|sched|signal|mqueue|aio|libgen|glob|fnmatch|wordexp|"
    r"strings|utime|utmp|ifaddrs|netdb|endian|byteswap|execinfo|link|elf|malloc|alloca|"
    r"features|err|error|getopt|iconv|langinfo|nl_types|ucontext|ulimit|regex|search|syscall)\.h$"
)
# The programs' libraries, which the driver side never uses.
PROGRAM_SIDE = ("foundation", "edlib", "devlib", "librarian", "app", "updater")
DRIVER_SIDE = "vaderadado/"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_order(root):
    text = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
    match = re.search(r"set\(KX_FOLDERS\s+([^)]*)\)", text)
    if not match:
        sys.exit("check-layers: no KX_FOLDERS list in CMakeLists.txt")
    folders = match.group(1).split()
    rank = {}
    for index, folder in enumerate(folders):
        if folder.startswith("testsupport") and index > 0:
            rank[folder] = rank[folders[index - 1]]
        else:
            rank[folder] = index
    return rank


def folder_of(path, rank):
    best = None
    for folder in rank:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def is_test_code(path, folder):
    return (
        folder.startswith("testsupport")
        or folder in ("tests", "bench", "fuzz")
        or "/tests/" in "/" + path[len(folder) :]
    )


def main():
    root = subprocess.run(
        ["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True, check=True
    ).stdout.strip()
    rank = layer_order(root)
    files = subprocess.run(
        ["git", "ls-files", "*.cpp", "*.h", "*.c", "*.hpp", "*.cc"],
        cwd=root,
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()
    faults = []
    for path in files:
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            continue
        folder = folder_of(path, rank)
        if folder is None:
            faults.append(f"{path}: not in a folder of KX_FOLDERS")
            continue
        test_code = is_test_code(path, folder)
        with open(full, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                kind, name = match.groups()
                where = f"{path}:{number}: {name}"
                if kind == "<":
                    if SYSTEM_HEADERS.search(name) and not folder.startswith("platform/"):
                        faults.append(f"{where}: a Linux system header outside platform/")
                    continue
                if not os.path.isfile(os.path.join(root, name)):
                    faults.append(f"{where}: not a path from the repository root")
                    continue
                target = folder_of(name, rank)
                if target is None:
                    faults.append(f"{where}: not in a folder of KX_FOLDERS")
                    continue
                if target.startswith("testsupport") and not test_code:
                    faults.append(f"{where}: test support in product code")
                elif target == "sim" and test_code:
                    continue
                elif rank[target] > rank[folder]:
                    faults.append(f"{where}: {target} is a layer above {folder}")
                elif folder.startswith(DRIVER_SIDE) and target.startswith(PROGRAM_SIDE):
                    faults.append(f"{where}: the driver side uses no library of the programs")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
