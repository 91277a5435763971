#!/usr/bin/env python3
"""After scripts/run, `cmake --install` finds every file it installs.

scripts/run builds the targets of its `--target` list, not ALL, and the
README installs from that build. So every file that the installation
takes from the build folder and that the build makes must be made by
those targets or by what they depend on: a file that only ALL makes (the
manual pages were one) is missing after scripts/run, and `cmake --install`
stops at it. The build's Ninja files say what each target needs
(`ninja -t graph`) and what the build makes (`ninja -t targets all`);
another generator is a skip (77).

It also checks, with each of those targets left out in turn, that it
notices the files that target brings.
Usage: install_after_run_test.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import subprocess
import sys


def run_targets(source_dir):
    """The targets that scripts/run builds."""
    with open(os.path.join(source_dir, "scripts", "run")) as f:
        for line in f:
            found = re.match(r"\s*cmake --build .*--target((?:\s+[\w.-]+)+)\s*$", line)
            if found:
                return found.group(1).split()
    sys.exit("scripts/run builds no --target list")


def installed_files(build_dir):
    """Each file that `cmake --install` copies from the build folder, by its
    path in the build folder, following the install scripts' include()."""
    files, scripts = [], [os.path.join(build_dir, "cmake_install.cmake")]
    top = os.path.realpath(build_dir) + os.sep
    while scripts:
        with open(scripts.pop()) as f:
            text = f.read()
        scripts += re.findall(r'include\("([^"]*cmake_install\.cmake)"\)', text)
        for listing in re.findall(r"file\(INSTALL DESTINATION .*? FILES((?:\s+\"[^\"]*\")+)", text):
            for path in re.findall(r'"([^"]*)"', listing):
                if os.path.realpath(path).startswith(top):
                    files.append(os.path.relpath(os.path.realpath(path), top))
    return files


def ninja(build_dir, *args):
    return subprocess.run(["ninja", "-C", build_dir, "-t", *args], check=True, capture_output=True,
                          text=True).stdout


def missing_after(targets, installed, made, build_dir):
    """The installed files that the build makes but `targets` do not."""
    needed = set(re.findall(r'label="([^"]*)"', ninja(build_dir, "graph", *targets)))
    return [path for path in installed if path in made and path not in needed]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source_dir, build_dir = sys.argv[1:]
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        print("SKIP: the build folder was not made by Ninja")
        sys.exit(77)
    targets = run_targets(source_dir)
    installed = installed_files(build_dir)
    made = {line.rsplit(": ", 1)[0] for line in ninja(build_dir, "targets", "all").splitlines()}
    missing = missing_after(targets, installed, made, build_dir)
    for path in missing:
        print(f"MISSING: `cmake --install` takes {path}, which only ALL builds, not {' '.join(targets)}")
    if missing:
        sys.exit(1)
    print(f"{len(installed)} installed files; those that the build makes come with {' '.join(targets)}")
    # Each target's own files must be missed without it.
    for target in targets:
        others = [t for t in targets if t != target]
        if not others or not missing_after(others, installed, made, build_dir):
            print(f"UNNOTICED: nothing missing without {target}")
            sys.exit(1)
    print("each of them left out is noticed")


if __name__ == "__main__":
    main()
