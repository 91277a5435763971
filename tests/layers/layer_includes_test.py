#!/usr/bin/env python3
"""Every include in src/ keeps to the map of the layers.

The build lets a target see only the layers it links, but the compiler
looks beside the including file first, so `#include "../settings/options.h"`
in src/protocol/codec.cpp would build. Here:

- an include that leaves its folder ("..", "./" or an absolute path) is
  refused anywhere in src/: a layer's header is included as "<layer>/...",
  a file of one's own layer by its path from the file's folder or the
  layer's top;
- each include that names a file of src/ (quoted, or in angle brackets) is
  held to the layers its own layer may use (MAP): protocol alone; settings
  over protocol; the connection over both; the server over protocol; the
  shell over the core, never the server, and never the codec or the stream
  decoder (only the connection builds and cuts the wire's messages);
- MAP is what the CMake files link (kestrovia_layer in src/CMakeLists.txt,
  the server's and the shell's libraries), so that a new link between
  layers changes this table and docs/ARCHITECTURE.md with it.

It checks the tree it is given, then copies with one include or one link
against the map each, every one of which must be noticed.
Usage: layer_includes_test.py SOURCE_DIR
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from drift_check import check_and_drift  # noqa: E402

# Which layers the files of each layer may include; "version" is the
# generated src/kestrovia_version.h.
MAP = {
    "protocol": {"protocol"},
    "settings": {"settings", "protocol"},
    "connection": {"connection", "protocol", "settings"},
    "server": {"server", "protocol", "version"},
    "shell": {"shell", "protocol", "settings", "connection", "version"},
}
# What the shell never includes, though its layer is one it may use.
NOT_IN_SHELL = {"protocol/codec.h", "protocol/stream_decoder.h"}
# The libraries whose links make each layer's row, and where they are linked.
LIBRARIES = {"server": ("kestrovia_server_lib", "src/server/CMakeLists.txt"),
             "shell": ("kestrovia_shell", "src/shell/CMakeLists.txt")}
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def read_tree(root):
    """src/'s files by path relative to the tree's top ("/" separated)."""
    files = {}
    for folder, dirs, names in os.walk(os.path.join(root, "src")):
        dirs.sort()
        for name in names:
            if name.endswith(SOURCE_SUFFIXES) or name.endswith(".in") or name == "CMakeLists.txt" or name.endswith(".cmake"):
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                with open(os.path.join(folder, name), errors="replace") as f:
                    files[path] = f.read()
    return files


def layer_of(path):
    """The layer that src/LAYER/... belongs to."""
    return path.split("/")[1]


def target_of(files, path, bracket, name):
    """(the layer the include names, or None for what is not src/'s;
    what is wrong with it, or None)."""
    segments = name.split("/")
    if name.startswith("/") or ".." in segments or segments[0] == ".":
        return None, "leaves its folder: include a layer's header as \"<layer>/...\", one's own by its path"
    if segments[0] in MAP and f"src/{name}" in files:
        return segments[0], None
    if f"src/{name}.in" in files:
        return "version", None  # made by the build from src/NAME.in
    if bracket == "<":
        return None, None  # a system or library header
    layer = layer_of(path)
    own = [os.path.normpath(os.path.join(os.path.dirname(path), name)), f"src/{layer}/{name}"]
    # A header of its own layer, or one the build makes from its NAME.in.
    if any(candidate in files or candidate + ".in" in files for candidate in own):
        return layer, None
    return None, "names no file of its own layer; another layer's header is included as \"<layer>/...\""


def linked_layers(files):
    """Each layer's row as the CMake files link it."""
    rows = {}
    for name, links in re.findall(r"^kestrovia_layer\((\w+)((?:\s+\w+)*)\)", files.get("src/CMakeLists.txt", ""), re.M):
        rows[name] = {name} | {link.removeprefix("kestrovia_") for link in links.split()}
    for layer, (library, path) in LIBRARIES.items():
        row = {layer}
        for links in re.findall(r"target_link_libraries\(" + library + r"\b([^)]*)\)", files.get(path, "")):
            row |= {word.removeprefix("kestrovia_") for word in links.split() if word.startswith("kestrovia_")}
        rows[layer] = row - {"warnings"}
    return rows


def problems_of(files):
    problems = []
    linked = linked_layers(files)
    for layer in MAP:
        if linked.get(layer) != MAP[layer]:
            problems.append(f"the CMake files link {layer} with {sorted(linked.get(layer, set()))}, the map says "
                            f"{sorted(MAP[layer])}: a new link changes MAP here and docs/ARCHITECTURE.md too")
    for path, text in sorted(files.items()):
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        layer = layer_of(path)
        for match in INCLUDE.finditer(text):
            bracket, name = match.groups()
            line = text.count("\n", 0, match.start()) + 1
            where = f"{path}:{line}: {bracket}{name}{'>' if bracket == '<' else bracket}"
            target, problem = target_of(files, path, bracket, name)
            if problem:
                problems.append(f"{where}: {problem}")
            elif layer in MAP and target and target not in MAP[layer]:
                problems.append(f"{where}: {layer} may include {', '.join(sorted(MAP[layer]))} only")
            elif layer == "shell" and name in NOT_IN_SHELL:
                problems.append(f"{where}: the shell never includes the codec or the stream decoder")
    return problems


def drifted_trees(files):
    """(what was changed, the changed files): each against the map."""

    def with_include(path, include):
        changed = dict(files)
        changed[path] = f"#include {include}\n" + files[path]
        return changed

    def first_file(layer, suffix):
        return next(p for p in sorted(files) if p.startswith(f"src/{layer}/") and p.endswith(suffix))

    headers = {layer: first_file(layer, ".h") for layer in MAP}
    for layer in MAP:
        source = first_file(layer, ".cpp")
        for other in MAP:
            header = headers[other].removeprefix("src/")
            if other not in MAP[layer]:
                yield f"{layer} including {header}", with_include(source, f'"{header}"')
                yield f"{layer} including <{header}>", with_include(source, f"<{header}>")
            yield f"{layer} including ../{header}", with_include(source, f'"../{header}"')
        yield f"{layer} including a file of another layer by its bare name", with_include(
            source, '"' + os.path.basename(headers["protocol" if layer != "protocol" else "settings"]) + '"')
    for header in sorted(NOT_IN_SHELL):
        yield f"the shell including {header}", with_include("src/shell/Umain.cpp", f'"{header}"')
    nested = next(p for p in sorted(files) if p.startswith("src/shell/log/") and p.endswith(".cpp"))
    yield "a file of a shell's folder including ../ of its own layer", with_include(nested, '"../qt_text.h"')
    yield "an absolute include", with_include("src/server/main.cpp", '"/usr/include/stdio.h"')
    layers = files["src/CMakeLists.txt"]
    yield "settings linking the connection", {**files, "src/CMakeLists.txt": layers.replace(
        "kestrovia_layer(settings kestrovia_protocol)", "kestrovia_layer(settings kestrovia_protocol kestrovia_connection)")}
    server = files["src/server/CMakeLists.txt"]
    yield "the server linking settings", {**files, "src/server/CMakeLists.txt": server.replace(
        "PUBLIC kestrovia_protocol", "PUBLIC kestrovia_protocol kestrovia_settings")}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    files = read_tree(sys.argv[1])
    check_and_drift(files, problems_of, drifted_trees(files), "AGAINST THE MAP",
                    "includes and links against the map tried")
    includes = sum(len(INCLUDE.findall(t)) for p, t in files.items() if p.endswith(SOURCE_SUFFIXES))
    print(f"the {includes} includes of src/ keep to the map")


if __name__ == "__main__":
    main()
