#!/usr/bin/env python3
"""The files and names the docs point at exist.

Each name in backticks in README.md, CONTRIBUTING.md and docs/*.md is
checked by its kind:

- a path of this tree (`shell/qt_tcp_client.*`,
  `tests/support/with-desktop.sh`) matches a file or folder, from the top of
  the tree or from src/, src/shell/ or tests/ as the map writes them;
- a bare file name or pattern (`token_bucket.h`, `chat_server.*`,
  `Orbaltine.rc.in`, `listen_fds*`, `_posix.cpp` for any file ending so)
  matches a file somewhere in the tree;
- a name in code (`RunGuarded`, `ChatConnection::SendCallUp`, `TForm1`,
  `kestrovia_add_desktop_test`, `build_windows_program`, a test such as
  `tray_desktop_test`) occurs as a word in the tree's code, CMake files or
  scripts;
- a GoogleTest name (`ServerScale.FiveThousandClients...`,
  `Server/VanishedPeer.*`) has its instantiation, suite and case in the
  tests (a case ending in "..." names those that start so).

A rename then fails here instead of leaving the docs pointing at nothing.

It also checks, on copies of the docs with one such name changed each, and
on copies of the tree without what each name points at, that it notices:
usage: doc_names_test.py SOURCE_DIR
"""

import bisect
import functools
import glob
import os
import re
import sys

DOCS = ["README.md", "CONTRIBUTING.md"]
BASES = ["", "src", "src/shell", "tests"]
SKIPPED_DIRS = {".git", "__pycache__", "fuzz-out"}
# Where the words of code are read: the tree's code, CMake files and
# scripts, not its docs (the manual pages included), the fuzz corpora or
# this check, whose own words name what the docs name.
CODE_DIRS = ["src", "tests", "bench", "fuzz", "scripts", "tools", "cmake", "packaging", "docs/man", ".ci"]
CODE_FILES = ["CMakeLists.txt"]
CODE_SUFFIXES = (".cpp", ".h", ".cmake", ".txt", ".sh", ".py", ".in", ".rc", ".qrc", ".xml", ".service", ".socket",
                 ".install", ".default", ".nsi")
NOT_CODE_DIRS = ("fuzz/corpus/", "tests/docs/")
# Paths and file names that name what a build or an installation makes, a
# place outside the tree, or a placeholder.
NOT_IN_TREE = re.compile(r"^(~|/|\.\.|\$|build|fuzz-out|share/|bin/|man/|[A-Z]:|C:|HKEY)|VERSION|KEY|NAME|<|\.\.\.|=")
# File names the docs show that are made outside the tree: Qt's toolchain
# file in the MinGW Qt cache.
MADE_ELSEWHERE = {"qt.toolchain.cmake"}
PATH = re.compile(r"^[\w.*+-]+(/[\w.*+-]*)+$")
FILE_NAME = re.compile(r"^[\w.*+-]*[\w*]$")
# The extensions that make a bare name a file name: those of the tree's
# files (a name such as `kestrovia.shell` or `Orbaltine.exe` is none).
FILE_EXTENSIONS = {"cpp", "h", "cmake", "txt", "sh", "py", "in", "md", "scd", "rc", "qrc", "ico", "png", "wav", "reg",
                   "dict", "supp", "xml", "json", "desktop", "service", "socket", "install", "default"}
# `RunGuarded`, `TForm1`, `kOptions`, `ChatConnection::SendCallUp(target)`.
CODE_NAME = re.compile(r"^(?:[A-Z]\w+|[a-z]+[A-Z]\w*)(?:::~?\w+)*(?:\([^()]*\))?$")
SNAKE_NAME = re.compile(r"^[a-z][a-z0-9]*(?:_[a-z0-9]+)+(?:\([^()]*\))?$")
# Instantiation/Suite.Case/Parameter, the parts around the suite optional.
TEST_NAME = re.compile(r"^(?:(\w+)/)?([A-Z]\w*)\.(?:([A-Z]\w*?)(\.\.\.)?|\*)(?:/(?:(\w+)|\.\.\.|\*))?$")


class Tree:
    """The tree's files and folders (paths relative to its top, "/"
    separated) and the words of its code."""

    def __init__(self, root=None, entries=None, words=None):
        if root is not None:
            entries, words = self._read(root)
        self.entries = sorted(entries)
        self.words = set(words)
        self.problems = {}  # token -> what is wrong with it, once known

    @functools.cached_property
    def _listing(self):
        return "\n" + "\n".join(self.entries) + "\n"

    @functools.cached_property
    def _names(self):
        return "\n" + "\n".join(sorted({os.path.basename(e) for e in self.entries if not e.endswith("/")})) + "\n"

    @functools.cached_property
    def _sorted_words(self):
        return sorted(self.words)

    @staticmethod
    def _read(root):
        entries, parts = [], []
        for base, dirs, names in os.walk(root):
            rel = os.path.relpath(base, root).replace(os.sep, "/")
            rel = "" if rel == "." else rel + "/"
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not (rel == "" and d.startswith("build")))
            entries += [rel + d + "/" for d in dirs]
            entries += [rel + n for n in names]
            in_code = any(rel.startswith(d + "/") for d in CODE_DIRS) and not rel.startswith(NOT_CODE_DIRS)
            for name in names:
                script = "." not in name and rel.startswith(("scripts/", ".ci/"))
                if (in_code and (name.endswith(CODE_SUFFIXES) or script)) or rel + name in CODE_FILES:
                    with open(os.path.join(base, name), errors="replace") as f:
                        parts.append(f.read())
        return entries, re.findall(r"\w+", "\n".join(parts))

    def without(self, pattern):
        """This tree without the files and folders that `pattern` (a regular
        expression over a whole path) matches."""
        matcher = re.compile(pattern)
        return Tree(entries=[e for e in self.entries if not matcher.fullmatch(e)], words=self.words)

    def without_words(self, gone):
        """This tree without the words of code that `gone` is true of."""
        return Tree(entries=self.entries, words={w for w in self.words if not gone(w)})

    def has_path(self, pattern):
        return re.search(r"^" + pattern + r"$", self._listing, re.M) is not None

    def has_file_name(self, pattern):
        return re.search(r"^" + pattern + r"$", self._names, re.M) is not None

    def has_word_starting(self, prefix):
        at = bisect.bisect_left(self._sorted_words, prefix)
        return at < len(self._sorted_words) and self._sorted_words[at].startswith(prefix)


def glob_pattern(token):
    """A regular expression for a glob: "*" within one path segment."""
    return "".join("[^/\n]*" if c == "*" else re.escape(c) for c in token)


def path_patterns(token):
    """Where a path may stand: from the top or from one of BASES."""
    folder = token.endswith("/")
    token = token.rstrip("/")
    return [glob_pattern((base + "/" if base else "") + token) + ("/" if folder else "/?") for base in BASES]


def file_name_pattern(token):
    # "_posix.cpp": any file whose name ends so.
    return ("[^/\n]*" if token.startswith(("_", ".")) else "") + glob_pattern(token)


def kind_of(tree, token):
    """path, file, test, code or None (not checked)."""
    if "<" in token:
        return None  # a placeholder: `<layer>/...`
    if PATH.match(token) and not NOT_IN_TREE.search(token):
        if re.fullmatch(r"[\w.-]+/", token):
            return "path"  # a folder of the tree, such as `bench/`
        # A path of the tree: its first folder is one of the tree's (so a
        # test name such as Server/VanishedPeer.* is none).
        first = token.split("/")[0]
        if any(tree.has_path(glob_pattern((base + "/" if base else "") + first) + "/") for base in BASES):
            return "path"
    test = TEST_NAME.match(token)
    if test and (test.group(1) or test.group(3)):  # a bare `Umain.*` is a file pattern
        return "test"
    if FILE_NAME.match(token) and not NOT_IN_TREE.search(token) and token not in MADE_ELSEWHERE:
        extension = token.rsplit(".", 1)[1] if "." in token else ""
        if "*" in token or extension in FILE_EXTENSIONS:
            return "file"
    if CODE_NAME.match(token) or SNAKE_NAME.match(token):
        return "code"
    return None


def code_parts(token):
    """The words of a name in code: `ChatConnection::SendCallUp(target)` has
    ChatConnection and SendCallUp."""
    return [part.lstrip("~") for part in re.sub(r"\([^()]*\)$", "", token).split("::")]


def test_parts(token):
    """(word, whether the test's word only starts with it) for each part of
    a GoogleTest name that the check reads."""
    prefix, suite, case, starts, parameter = TEST_NAME.match(token).groups()
    parts = [(prefix, False), (suite, False), (case, bool(starts)), (parameter, False)]
    return [(word, starting) for word, starting in parts if word]


def problem_of(tree, token):
    """What is wrong with `token`, or None."""
    if token not in tree.problems:
        tree.problems[token] = find_problem(tree, token)
    return tree.problems[token]


def find_problem(tree, token):
    kind = kind_of(tree, token)
    if kind == "path":
        if not any(tree.has_path(p) for p in path_patterns(token)):
            return "names no file of the tree"
    elif kind == "file":
        if not tree.has_file_name(file_name_pattern(token)):
            return "names no file of the tree"
    elif kind == "code":
        for part in code_parts(token):
            if part not in tree.words:
                return f"{part} occurs in no source file"
    elif kind == "test":
        for word, starting in test_parts(token):
            if starting and not tree.has_word_starting(word):
                return f"no test case starts with {word}"
            if not starting and word not in tree.words:
                return f"{word} occurs in no test"
    return None


def doc_files(root):
    return DOCS + sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "*.md")))


def names_in(text):
    """(line number, the text in backticks, the name it holds)."""
    for number, line in enumerate(text.splitlines(), 1):
        for raw in re.findall(r"`([^`\s]+)`", line):
            yield number, raw, raw.strip('"')


def problems_of(tree, docs):
    problems = []
    for doc, text in docs.items():
        for number, _, token in names_in(text):
            problem = problem_of(tree, token)
            if problem:
                problems.append(f"{doc}:{number}: `{token}` {problem}")
    return problems


def misspellings(tree, token):
    """The token changed so that it names what is not there, one change for
    each part that the check reads."""
    kind = kind_of(tree, token)
    if kind == "path":
        head, slash, tail = token.rstrip("/").rpartition("/")
        return [f"{head}{slash}kestrovia-no-such-{tail}" + ("/" if token.endswith("/") else "")]
    if kind == "file":
        at = min(i for i in (token.find("."), token.find("*"), len(token)) if i > 0)
        return [token[:at] + "zz" + token[at:]]
    if kind == "code":
        return [re.sub(r"(?<![\w~])" + re.escape(part) + r"(?!\w)", part + "zz", token, count=1)
                for part in code_parts(token)]
    if kind == "test":
        return [re.sub(r"(?<!\w)" + re.escape(word) + r"(?!\w)", word + "zz", token, count=1)
                for word, _ in test_parts(token)]
    return []


def drifted_trees(tree, token):
    """The tree without what `token` points at: each (what, tree) a drift
    that the check must notice."""
    kind = kind_of(tree, token)
    if kind == "path":
        gone = "|".join(p + (".*" if token.endswith("/") else "") for p in path_patterns(token))
        yield f"the tree without {token}", tree.without(gone)
    elif kind == "file":
        yield f"the tree without {token}", tree.without(r"(?:.*/)?" + file_name_pattern(token))
    elif kind == "code":
        for part in code_parts(token):
            yield f"the code without {part}", tree.without_words(lambda word: word == part)
    elif kind == "test":
        for part, starting in test_parts(token):
            yield f"the tests without {part}", tree.without_words(
                lambda word: word.startswith(part) if starting else word == part)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    docs = {}
    for doc in doc_files(root):
        with open(os.path.join(root, doc)) as f:
            docs[doc] = f.read()
    tree = Tree(root)
    failures = problems_of(tree, docs)
    for problem in failures:
        print("STALE:", problem)
    if failures:
        sys.exit(1)
    # Each checked name misspelt once, and the tree without what it names:
    # the check must notice every one.
    checked = missed = 0
    kinds = {}
    for doc, text in docs.items():
        for number, raw, token in sorted(set(names_in(text))):
            kind = kind_of(tree, token)
            if kind:
                kinds[kind] = kinds.get(kind, 0) + 1
            for wrong in misspellings(tree, token):
                checked += 1
                changed = {doc: text.replace("`" + raw + "`", "`" + raw.replace(token, wrong) + "`")}
                if not problems_of(tree, changed):
                    missed += 1
                    print(f"UNNOTICED: {doc}:{number}: `{wrong}` for `{token}`")
            for what, drifted in drifted_trees(tree, token):
                checked += 1
                if not problem_of(drifted, token):
                    missed += 1
                    print(f"UNNOTICED: {doc}:{number}: `{token}` in {what}")
    print("names checked by kind:", ", ".join(f"{n} {k}" for k, n in sorted(kinds.items())))
    print(f"{checked} drifted copies of the docs and the tree, {missed} unnoticed")
    if missed:
        sys.exit(1)
    print("every file and name the docs point at exists")


if __name__ == "__main__":
    main()
