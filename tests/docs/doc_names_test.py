#!/usr/bin/env python3
"""The files and names the docs point at exist.

Each name in backticks in README.md, CONTRIBUTING.md and docs/*.md that
looks like a path of this tree (`shell/qt_tcp_client.*`,
`tests/support/with-desktop.sh`) must match a file or folder, from the top
of the tree or from src/, src/shell/ or tests/ as the map writes them; each
that looks like a name in code (`RunGuarded`, `ChatConnection::SendCallUp`)
must occur in a source file. A rename then fails here instead of leaving
the map pointing at nothing.

It also checks, on copies of the docs with one such name changed each,
that it notices: usage: doc_names_test.py SOURCE_DIR
"""

import glob
import os
import re
import sys

DOCS = ["README.md", "CONTRIBUTING.md"]
BASES = ["", "src", "src/shell", "tests"]
CODE_DIRS = ["src", "tests", "bench", "fuzz", "scripts", "tools", "cmake", "packaging", "docs/man", ".ci"]
CODE_SUFFIXES = (".cpp", ".h", ".cmake", ".txt", ".sh", ".py", ".in", ".scd", ".rc", "")
# Paths that name what a build or an installation makes, a place outside the
# tree, or a pattern.
NOT_IN_TREE = re.compile(r"^(~|/|\.\.|\$|build|fuzz-out|share/|bin/|man/|[A-Z]:|C:|HKEY)|VERSION|KEY|NAME|<|\.\.\.|=")
PATH = re.compile(r"^[\w.*+-]+(/[\w.*+-]*)+$")
CODE_NAME = re.compile(r"^(?:[A-Z][a-z0-9]+[A-Z]\w*|[A-Z]\w*::\w+)(?:\(\))?$")


def doc_files(root):
    return DOCS + sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "*.md")))


def code_words(root):
    """Every word of the tree's code."""
    parts = []
    for folder in CODE_DIRS:
        for base, dirs, names in os.walk(os.path.join(root, folder)):
            dirs[:] = [d for d in dirs if d != "__pycache__"]
            for name in names:
                if name.endswith(CODE_SUFFIXES) and not name.endswith(".md"):
                    with open(os.path.join(base, name), errors="replace") as f:
                        parts.append(f.read())
    return set(re.findall(r"\w+", "\n".join(parts)))


def names_in(text):
    """(line number, the text in backticks, the name it holds)."""
    for number, line in enumerate(text.splitlines(), 1):
        for raw in re.findall(r"`([^`\s]+)`", line):
            yield number, raw, raw.strip('"')


def looks_like_path(root, token):
    """A path of the tree: its first folder is one of the tree's (so a test
    name such as Server/VanishedPeer.* is none)."""
    if not PATH.match(token) or NOT_IN_TREE.search(token):
        return False
    if re.fullmatch(r"[\w.-]+/", token):
        return True  # a folder of the tree, such as `bench/`
    first = token.split("/")[0]
    return any(os.path.isdir(os.path.join(root, base, first)) for base in BASES)


def path_exists(root, token):
    token = token.rstrip("/") or token
    top = os.path.realpath(root)
    for base in BASES:
        for found in glob.glob(os.path.join(root, base, token)):
            if os.path.realpath(found).startswith(top + os.sep):
                return True
    return False


def problems_of(root, docs, code):
    problems = []
    for doc, text in docs.items():
        for number, _, token in names_in(text):
            if looks_like_path(root, token) and not path_exists(root, token):
                problems.append(f"{doc}:{number}: `{token}` names no file of the tree")
            elif CODE_NAME.match(token):
                for part in token.removesuffix("()").split("::"):
                    if part not in code:
                        problems.append(f"{doc}:{number}: `{token}`: {part} occurs in no source file")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    docs = {}
    for doc in doc_files(root):
        with open(os.path.join(root, doc)) as f:
            docs[doc] = f.read()
    code = code_words(root)
    failures = problems_of(root, docs, code)
    for problem in failures:
        print("STALE:", problem)
    if failures:
        sys.exit(1)
    # Each checked name, misspelt once: the check must notice every one.
    checked = missed = 0
    for doc, text in docs.items():
        for number, raw, token in sorted(set(names_in(text))):
            if looks_like_path(root, token):
                head, slash, tail = token.rstrip("/").rpartition("/")
                wrongs = [f"{head}{slash}kestrovia-no-such-{tail}" + ("/" if token.endswith("/") else "")]
            elif CODE_NAME.match(token):
                parts = token.removesuffix("()").split("::")
                wrongs = ["::".join(parts[:i] + [parts[i] + "Zz"] + parts[i + 1:]) for i in range(len(parts))]
            else:
                continue
            for wrong in wrongs:
                checked += 1
                changed = dict(docs)
                changed[doc] = text.replace("`" + raw + "`", "`" + raw.replace(token, wrong) + "`")
                if not problems_of(root, changed, code):
                    missed += 1
                    print(f"UNNOTICED: {doc}:{number}: `{wrong}` for `{token}`")
    print(f"{checked} names misspelt one at a time, {missed} unnoticed")
    if missed:
        sys.exit(1)
    print("every file and name the docs point at exists")


if __name__ == "__main__":
    main()
