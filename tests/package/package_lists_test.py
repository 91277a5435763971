#!/usr/bin/env python3
"""The package lists (scripts/lib/packages.txt) against what uses them.

- Every name the CMake files look for (find_package, find_path,
  find_program, find_library, find_file, pkg_check_modules,
  pkg_search_module, KESTROVIA_GTEST_DIR), each component of Qt that
  find_package(Qt6 COMPONENTS ...) asks for (as Qt6::NAME) and the build
  system that debian/rules names has a "find" line, and every "find" line
  is used. A Qt component's line names first the package that holds its
  CMake package (Qt6NAMEConfig.cmake), where dpkg knows that file.
- Each build that reaches a find has its packages in its list: the
  development build in "build", the package build (no tests) in
  "debian-build", the fuzz build in "fuzz", the Windows builds in
  "windows-program" and "windows-core". Which build reaches a find
  follows the if() around it and around the include() or add_subdirectory()
  that led to it.
- Build-Depends in packaging/debian/control is "debian-build" (with
  debhelper-compat, and what build-essential brings), nothing more.
- The scripts install only through ensure_packages with lists of the file,
  and every list is installed by some script.

It checks the tree it is given, then the same tree with one thing changed
at a time, in every place where a change would be drift: each such change
must be found. Usage: package_lists_test.py SOURCE_DIR
"""

import functools
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from drift_check import check_and_drift  # noqa: E402

LISTS = "scripts/lib/packages.txt"
CONTROL = "packaging/debian/control"
RULES = "packaging/debian/rules"
# Build-Depends never names these: a Debian package build has them.
BUILD_ESSENTIAL = {"g++", "gcc", "make", "libc6-dev", "dpkg-dev"}
SKIPPED_DIRS = {".git", "fuzz-out", "__pycache__"}

# Each build: the values of the switches its configuration sets, and the
# lists the script that runs it installs.
BUILDS = {
    "the development build": (dict(WIN32=False, BUILD_TESTING=True, KESTROVIA_CORE_ONLY=False), ["build"]),
    "the package build": (dict(WIN32=False, BUILD_TESTING=False, KESTROVIA_CORE_ONLY=False), ["debian-build"]),
    "the fuzz build": (dict(WIN32=False, BUILD_TESTING=True, KESTROVIA_CORE_ONLY=True, KESTROVIA_FUZZ_ENGINE=True),
                       ["fuzz"]),
    "the core's Windows build": (dict(WIN32=True, BUILD_TESTING=True, KESTROVIA_CORE_ONLY=True), ["windows-core"]),
    "the program's Windows build": (dict(WIN32=True, BUILD_TESTING=True, KESTROVIA_CORE_ONLY=False),
                                    ["windows-program"]),
}


def read_tree(root):
    """The files the check reads, by path relative to `root`."""
    files = {}
    for folder, dirs, names in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not (rel == "." and d.startswith("build"))]
        for name in names:
            path = os.path.normpath(os.path.join(rel, name))
            wanted = (name == "CMakeLists.txt" or name.endswith(".cmake") or name.endswith(".sh")
                      or path in (LISTS, CONTROL, RULES, ".ci/run") or os.path.dirname(path) == "scripts")
            if wanted:
                with open(os.path.join(folder, name), errors="replace") as f:
                    files[path] = f.read()
    return files


def parse_lists(text):
    """(purpose -> packages, find name -> {platform: packages}, problems)."""
    lists, finds, problems = {}, {}, []
    current = None
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].rstrip()
        if not line:
            current = None if not raw.startswith((" ", "\t")) else current
            continue
        if line[0] in " \t":
            if current is None:
                problems.append(f"{LISTS}:{number}: a continued line follows no list")
            else:
                current.extend(line.split())
            continue
        found = re.fullmatch(r"find (\S+)(?: \[(\w+)\])?:(.*)", line)
        if found:
            name, platform, packages = found.groups()
            finds.setdefault(name, {})[platform or "any"] = packages.split()
            current = finds[name][platform or "any"]
            continue
        purpose = re.fullmatch(r"([a-z][a-z-]*):(.*)", line)
        if not purpose:
            problems.append(f"{LISTS}:{number}: neither a list nor a find: {line}")
            current = None
            continue
        if purpose.group(1) in lists:
            problems.append(f"{LISTS}:{number}: the list {purpose.group(1)} comes twice")
        current = lists.setdefault(purpose.group(1), [])
        current.extend(purpose.group(2).split())
    return lists, finds, problems


def is_cmake(path):
    return os.path.basename(path) == "CMakeLists.txt" or path.endswith(".cmake")


def strip_comments(text):
    return "\n".join(re.sub(r"(^|\s)#.*", "", line) for line in text.splitlines())


COMMAND = re.compile(r"\b(\w+)\s*\(((?:[^()]|\([^()]*\))*)\)", re.S)


def evaluate(condition, switches):
    """A CMake condition over the switches: True, False, or None where it
    depends on anything else."""
    tokens = re.findall(r"\(|\)|[^\s()]+", condition)
    position = 0

    def atom():
        nonlocal position
        token = tokens[position] if position < len(tokens) else None
        position += 1
        if token == "(":
            value = disjunction()
            position += 1
            return value
        if token == "UNIX":
            return not switches["WIN32"]
        if token == "CMAKE_CROSSCOMPILING":
            return switches["WIN32"]
        return switches.get(token)

    def negation():
        nonlocal position
        if position < len(tokens) and tokens[position] == "NOT":
            position += 1
            value = negation()
            return None if value is None else not value
        return atom()

    def conjunction():
        nonlocal position
        value = negation()
        while position < len(tokens) and tokens[position] == "AND":
            position += 1
            other = negation()
            value = False if False in (value, other) else (None if None in (value, other) else True)
        return value

    def disjunction():
        nonlocal position
        value = conjunction()
        while position < len(tokens) and tokens[position] == "OR":
            position += 1
            other = conjunction()
            value = True if True in (value, other) else (None if None in (value, other) else False)
        return value

    if re.search(r"\$\{|\b(STREQUAL|MATCHES|EXISTS|DEFINED|IS_DIRECTORY|IS_ABSOLUTE|VERSION_\w+|LESS|GREATER|EQUAL)\b",
                 condition):
        return None
    value = disjunction()
    return value if position >= len(tokens) else None


BUILDS_SWITCHES = {name for switches, _ in BUILDS.values() for name in switches}


def cmake_finds(files, problems):
    """Each name the build looks for, with the conditions (a list of
    (condition, wanted truth)) under which it is looked for."""
    finds = []
    visited = set()

    def walk(path, source_dir, outer):
        visited.add(path)
        if path not in files:
            problems.append(f"the build reads {path}, which is not there")
            return
        stack = []  # per open if(): the conditions that lead into the branch
        for match in COMMAND.finditer(strip_comments(files[path])):
            command, args = match.group(1).lower(), match.group(2).strip()
            if command == "if":
                stack.append([(args, True)])
            elif command in ("elseif", "else"):
                if not stack:
                    continue
                previous = [(condition, False) for condition, _ in stack[-1]]
                stack[-1] = previous + ([(args, True)] if command == "elseif" else [])
            elif command == "endif":
                if stack:
                    stack.pop()
            conditions = outer + [c for frame in stack for c in frame]
            words = args.split()
            if command in ("find_package", "find_program", "find_path", "find_library", "find_file") and words:
                name = words[0] if command == "find_package" else next(
                    (w for w in words[1:] if w not in ("NAMES",)), None)
                finds.append((name, conditions, path))
                if command == "find_package" and name == "Qt6":
                    finds.extend((f"Qt6::{component}", conditions, path) for component in qt_components(words))
            elif command in ("pkg_check_modules", "pkg_search_module") and words:
                for word in words[1:]:
                    if word not in ("REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL", "NO_CMAKE_PATH",
                                    "NO_CMAKE_ENVIRONMENT_PATH"):
                        finds.append((re.split(r"[<>=]", word)[0], conditions, path))
            elif command == "set" and words[:1] == ["KESTROVIA_GTEST_DIR"]:
                finds.append((words[1], conditions, path))
            elif command == "include" and words and words[0].endswith(".cmake"):
                target = words[0].replace("${CMAKE_CURRENT_LIST_DIR}", os.path.dirname(path))
                # The project's folder is the tree's root, wherever the include is.
                base = "." if target.startswith("${PROJECT_SOURCE_DIR}") else source_dir
                target = target.replace("${PROJECT_SOURCE_DIR}", ".")
                walk(os.path.normpath(os.path.join(base, target)), source_dir, conditions)
            elif command == "add_subdirectory" and words and not words[0].startswith("$"):
                folder = os.path.normpath(os.path.join(source_dir, words[0]))
                walk(os.path.join(folder, "CMakeLists.txt"), folder, conditions)
        if stack:
            problems.append(f"{path}: an if() without its endif()")

    walk("CMakeLists.txt", ".", [])
    # What the walk cannot follow (add_subdirectory(${name}) in a function)
    # counts as read by every build.
    for path in sorted(files):
        if is_cmake(path) and path not in visited:
            walk(path, os.path.dirname(path) or ".", [])
    return finds


def qt_components(words):
    """The components that find_package(Qt6 ...) asks for."""
    components, listing = [], False
    for word in words[1:]:
        if word in ("REQUIRED", "COMPONENTS", "OPTIONAL_COMPONENTS"):
            listing = True  # find_package(Qt6 REQUIRED Gui) asks for Gui too
        elif re.fullmatch(r"[A-Z_]+|[\d.]+", word):
            listing = False  # CONFIG, QUIET, a version...
        elif listing:
            components.append(word)
    return components


@functools.lru_cache(maxsize=None)
def qt_component_owner(component):
    """The Debian package that holds Qt6COMPONENTConfig.cmake here, or None
    where dpkg does not know the file."""
    try:
        found = subprocess.run(["dpkg-query", "-S", f"*/cmake/Qt6{component}/Qt6{component}Config.cmake"],
                               capture_output=True, text=True)
    except OSError:
        return None
    owners = {line.split(":")[0] for line in found.stdout.splitlines() if ":" in line}
    return owners.pop() if found.returncode == 0 and len(owners) == 1 else None


def reached(conditions, switches):
    return all(evaluate(condition, switches) in (None, truth) for condition, truth in conditions)


def ensure_calls(files):
    """(path, argument) of each ensure_packages call in the scripts."""
    calls = []
    for path, text in files.items():
        if not (path.endswith(".sh") or path.startswith("scripts/") or path == ".ci/run") or path == LISTS:
            continue
        for line in strip_comments(text).splitlines():
            words = line.split()
            if "ensure_packages" in words and not re.match(r"\s*ensure_packages\s*\(\)", line):
                for word in words[words.index("ensure_packages") + 1:]:
                    if word in ("&&", "||", ";", "|"):
                        break
                    calls.append((path, word))
    return calls


def problems_of(files):
    problems = []
    lists, find_lines, problems_in_lists = parse_lists(files.get(LISTS, ""))
    problems += problems_in_lists
    finds = cmake_finds(files, problems)
    # The package build's own build system.
    buildsystem = re.search(r"--buildsystem=(\S+)", files.get(RULES, ""))
    if buildsystem:
        finds.append((buildsystem.group(1), [("BUILD_TESTING OR WIN32 OR KESTROVIA_CORE_ONLY", False)], RULES))

    # Every find has its line, every line its find.
    seen = {name for name, _, _ in finds}
    for name, _, path in finds:
        if name not in find_lines:
            problems.append(f"{path} looks for {name}, which no 'find {name}:' line of {LISTS} names")
    for name in find_lines:
        if name not in seen:
            problems.append(f"{LISTS}: 'find {name}' is looked for nowhere")
    for name, platforms in find_lines.items():
        owner = name.startswith("Qt6::") and qt_component_owner(name.removeprefix("Qt6::"))
        if owner and platforms.get("any", [None])[0] != owner:
            problems.append(f"{LISTS}: 'find {name}' must name first {owner}, which holds its CMake package")

    # Each build that reaches a find has its packages.
    for build, (switches, purposes) in BUILDS.items():
        switches = {name: switches.get(name, False) for name in BUILDS_SWITCHES}
        have = {p for purpose in purposes for p in lists.get(purpose, [])}
        if purposes == ["debian-build"]:
            have |= BUILD_ESSENTIAL
        needed = set()
        for name, conditions, path in finds:
            if name not in find_lines or not reached(conditions, switches):
                continue
            platform = "windows" if switches["WIN32"] and "windows" in find_lines[name] else "any"
            packages = find_lines[name].get(platform, [])
            needed |= set(packages)
            for package in packages:
                if package not in have:
                    problems.append(f"{build} looks for {name} ({path}), which needs {package}; "
                                    f"the list {' + '.join(purposes)} of {LISTS} lacks it")
        if purposes == ["debian-build"]:
            for package in lists.get("debian-build", []):
                if package not in needed:
                    problems.append(f"{LISTS}: debian-build names {package}, which nothing of the package build needs")

    # Build-Depends is the debian-build list.
    control = files.get(CONTROL, "")
    field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", control, re.M)
    declared = set()
    if not field:
        problems.append(f"{CONTROL} has no Build-Depends")
    else:
        for entry in field.group(1).split(","):
            entry = entry.strip()
            if entry:
                declared.add(re.split(r"[\s(\[:]", entry)[0])
    expected = set(lists.get("debian-build", [])) | {"debhelper-compat"}
    for package in sorted(expected - declared):
        problems.append(f"{CONTROL}: Build-Depends lacks {package} (debian-build in {LISTS})")
    for package in sorted(declared - expected):
        problems.append(f"{CONTROL}: Build-Depends names {package}, which debian-build in {LISTS} does not")
    for package, why in (("debhelper", "which debhelper-compat is"),
                         ("build-essential", "which the package build takes as given")):
        if package not in lists.get("package", []):
            problems.append(f"{LISTS}: the list package lacks {package}, {why}")

    # The scripts install the file's lists and nothing else; every list is used.
    used = set()
    for path, word in ensure_calls(files):
        array = re.fullmatch(r'"\$\{([A-Z_]+)_PACKAGES\[@\]\}"', word)
        purpose = array and array.group(1).lower().replace("_", "-")
        if not array:
            problems.append(f"{path}: ensure_packages {word}: install a list of {LISTS}, not a name of its own")
        elif purpose not in lists:
            problems.append(f"{path}: ensure_packages installs {array.group(1)}_PACKAGES, which {LISTS} has no list for")
        else:
            used.add(purpose)
    for purpose in lists:
        if purpose != "debian-build" and purpose not in used:
            problems.append(f"{LISTS}: the list {purpose} is installed by no script")
    for path, text in files.items():
        if path == "scripts/lib/common.sh" or not (path.endswith(".sh") or path.startswith("scripts/")
                                                   or path == ".ci/run"):
            continue
        for line in strip_comments(text).splitlines():
            if re.search(r"\b(apt-get|apt|aptitude)\s+(\S+\s+)*install\b", line):
                problems.append(f"{path}: installs packages itself ({line.strip()}); ensure_packages does that")
    return problems


def drifted_trees(files):
    """(what was changed, the changed files): each a drift the check must find."""
    lists, find_lines, _ = parse_lists(files[LISTS])

    def with_file(path, text):
        changed = dict(files)
        changed[path] = text
        return changed

    def without_package(purpose, package):
        """The lists with `package` gone from the list `purpose`."""
        text = files[LISTS]
        start = re.search(r"^" + re.escape(purpose) + ":", text, re.M).end()
        hit = re.compile(r"(?<![\w.+-])" + re.escape(package) + r"(?![\w.+-])").search(text, start)
        return with_file(LISTS, text[:hit.start()] + text[hit.end():])

    control = files[CONTROL]
    field = re.search(r"^Build-Depends:(.*(?:\n[ \t].*)*)", control, re.M)
    entries = [e for e in field.group(1).split(",") if e.strip()]
    for index, entry in enumerate(entries):
        rest = ",".join(entries[:index] + entries[index + 1:])
        yield f"Build-Depends without {entry.strip()}", with_file(
            CONTROL, control[:field.start(1)] + rest + control[field.end(1):])
    yield "package without build-essential", without_package("package", "build-essential")
    yield "Build-Depends with one more", with_file(
        CONTROL, control.replace("Build-Depends:", "Build-Depends: kestrovia-no-such-dev,", 1))
    for package in lists["debian-build"]:
        yield f"debian-build without {package}", without_package("debian-build", package)
    for name, platforms in find_lines.items():
        text = re.sub(r"^find " + re.escape(name) + r"(?::(?!:)| \[\w+\]:).*\n", "", files[LISTS], flags=re.M)
        yield f"no 'find {name}' line", with_file(LISTS, text)
        # The development build looks for everything the CMake files look for.
        if name != "cmake+ninja":
            for package in platforms["any"]:
                yield f"build without {package} (for {name})", without_package("build", package)
    # What the Windows program's build and the fuzz build look for.
    for package in ("qt6-base-dev", "libasio-dev", "googletest"):
        yield f"windows-program without {package}", without_package("windows-program", package)
    yield "windows-core without googletest", without_package("windows-core", "googletest")
    yield "fuzz without googletest", without_package("fuzz", "googletest")
    # A component of Qt beside those the lists know, as each way of asking
    # for one would add it.
    yield "a new Qt component in a find_package of its own", with_file(
        "src/shell/CMakeLists.txt", files["src/shell/CMakeLists.txt"] + "\nfind_package(Qt6 6.4 REQUIRED COMPONENTS Svg)\n")
    yield "a new Qt component in the list of the top CMakeLists.txt", with_file(
        "CMakeLists.txt", files["CMakeLists.txt"].replace("COMPONENTS Core", "COMPONENTS Core Multimedia", 1))
    yield "a new Qt component after REQUIRED", with_file(
        "src/shell/tray/tray.cmake", files["src/shell/tray/tray.cmake"].replace(
            "find_package(PkgConfig REQUIRED)", "find_package(Qt6 REQUIRED WaylandClient)\n  find_package(PkgConfig REQUIRED)"))
    yield "a new optional Qt component", with_file(
        "src/shell/CMakeLists.txt", files["src/shell/CMakeLists.txt"] + "\nfind_package(Qt6 OPTIONAL_COMPONENTS Svg)\n")
    for name, platforms in find_lines.items():
        owner = name.startswith("Qt6::") and qt_component_owner(name.removeprefix("Qt6::"))
        if owner:
            text = re.sub(r"^(find " + re.escape(name) + r":)", r"\1 cmake", files[LISTS], flags=re.M)
            yield f"'find {name}' naming first another package than {owner}", with_file(LISTS, text)
    yield "a new find_package", with_file(
        "src/CMakeLists.txt", files["src/CMakeLists.txt"] + "\nfind_package(KestroviaNoSuchThing REQUIRED)\n")
    yield "a new find_package in a layer's folder", with_file(
        "src/settings/CMakeLists.txt", files["src/settings/CMakeLists.txt"] + "\nfind_package(KestroviaNoSuchThing REQUIRED)\n")
    yield "a new pkg_check_modules in an included file", with_file(
        "src/shell/tray/tray.cmake", files["src/shell/tray/tray.cmake"].replace(
            "pkg_check_modules(CANBERRA", "pkg_check_modules(NOSUCH REQUIRED kestrovia-no-such)\n  pkg_check_modules(CANBERRA"))
    for call in ("pkg_search_module(NOSUCH REQUIRED kestrovia-no-such)", "find_file(NOSUCH_H kestrovia-no-such.h)",
                 "find_library(NOSUCH_LIB kestrovia-no-such)", "find_program(NOSUCH_EXE kestrovia-no-such)"):
        yield f"a new {call} in the server's folder", with_file(
            "src/server/CMakeLists.txt", files["src/server/CMakeLists.txt"] + "\n" + call + "\n")
    yield "a script that installs a name of its own", with_file(
        "scripts/run", files["scripts/run"].replace('ensure_packages "${BUILD_PACKAGES[@]}"',
                                                    'ensure_packages "${BUILD_PACKAGES[@]}" kestrovia-no-such-dev'))
    yield "a script that calls apt-get install", with_file(
        "scripts/run", files["scripts/run"] + "\napt-get install -y kestrovia-no-such-dev\n")
    yield "a list that no script installs", with_file(LISTS, files[LISTS] + "\nunused: kestrovia-no-such-dev\n")
    # Each list with every script's installing of it taken away.
    for purpose in lists:
        if purpose == "debian-build":
            continue
        array = '"${' + purpose.upper().replace("-", "_") + '_PACKAGES[@]}"'
        changed = {path: text.replace(" " + array, "") if path != LISTS else text for path, text in files.items()}
        yield f"no script installing the list {purpose}", changed


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    files = read_tree(sys.argv[1])
    drifted = ((f"the check passes with {what}", changed) for what, changed in drifted_trees(files))
    check_and_drift(files, problems_of, drifted, "DRIFT", "drifted trees checked")
    print("the package lists agree with the build, the control file and the scripts")


if __name__ == "__main__":
    main()
