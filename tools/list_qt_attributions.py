#!/usr/bin/env python3
"""Prints the index of the licence folder of the Windows package: the
third-party code that Qt compiles in, from Qt's qt_attribution.json files.

  tools/list_qt_attributions.py QT_LICENSE_DIR
"""
import json
import os
import sys


def attributions(root):
    for folder, _, files in sorted(os.walk(root)):
        if "qt_attribution.json" not in files:
            continue
        with open(os.path.join(folder, "qt_attribution.json"), encoding="utf-8") as f:
            data = json.loads(f.read(), strict=False)
        for entry in data if isinstance(data, list) else [data]:
            yield os.path.relpath(folder, os.path.dirname(root)), entry


def main():
    root = os.path.abspath(sys.argv[1])
    print("Licences of the code in Orbaltine.exe and kestrovia-server.exe")
    print()
    # The Debian source packages the Qt was built from, as its build noted them.
    with open(os.path.join(root, "qt-sources.txt"), encoding="utf-8") as f:
        sources = [line.split() for line in f if line.strip()]
    modules = ", ".join("qt" + name.removeprefix("qt6-") for name, _ in sources)
    print(f"Qt 6.4 ({modules}) under the GNU Lesser General Public License")
    print("version 3: LGPL-3.txt and GPL-3.txt here, qt/ for Qt's own licence files and")
    print("Debian's copyright record of the Qt sources (qt/*.copyright). The Qt")
    print("sources are those of Debian 12's " + " and ".join(f"{name} {version}" for name, version in sources) + ".")
    print("Qt is linked statically: the program's sources and their Windows build")
    print("(scripts/build-windows) let you relink it with a changed Qt.")
    print()
    print("The GCC runtime and the MinGW-w64 runtime: gcc-mingw-w64-x86-64-posix-runtime")
    print("and mingw-w64-x86-64-dev .copyright. Asio (the server): libasio-dev.copyright.")
    print()
    print("Third-party code in the Qt sources (the Windows build uses a part of it):")
    seen = set()
    for folder, entry in attributions(root):
        name = entry.get("Name", "?")
        key = (name, entry.get("Version", ""))
        if key in seen:
            continue
        seen.add(key)
        version = f" {entry['Version']}" if entry.get("Version") else ""
        licence = entry.get("License", "")
        files = entry.get("LicenseFile", "")
        where = f" ({folder}/{os.path.basename(files)})" if files else f" ({folder})"
        print(f"- {name}{version}: {licence}{where}")


if __name__ == "__main__":
    main()
