#!/usr/bin/env python3
"""The Windows installer under Wine, as a user meets it.

In a fresh Wine prefix of its own (with the rig of program_under_wine.py):

1. `setup.exe /S` installs into %LOCALAPPDATA%\\Programs\\Kestrovia; the
   Start-menu shortcut "Kestrovia" is read (its target and working folder)
   and the program is started from it: the first start's dialog, the saved
   settings, the Run value pointing at the installed program.
2. The entry in Programs and Features holds each value a user and the
   system read (name, version, publisher, icon, size, the uninstall
   commands, no modify or repair).
3. An upgrade over an older install (its entry says an older version)
   keeps the whole settings tree and the Run value; the program then starts
   from the shortcut, connects to the stored server by itself and chats;
   while it runs, and while the installed kestrovia-server.exe runs, the
   setup and the uninstaller refuse with exit code 2 and change nothing.
4. With one value of the wrong type the installed program shows one error
   box, connects, and keeps every other value through a start and a close;
   nothing is left under HKCU\\Software\\QtProject.
5. The quiet uninstall removes the files, the shortcut, the entry and the
   Run value; the settings tree stays as it was.
6. Installed again into C:\\Programy\\Kestrovia-Ž (a folder of the user's
   choice, with a Czech letter), the program starts and leaves the settings
   tree as it was; a file the user put into the folder and a Run value that
   starts another copy survive the uninstall.
7. The uninstaller, run in place, against a table of Run values: only one
   naming this install's Orbaltine.exe goes.

  installer_under_wine.py SETUP_EXE

Exits 77 (a skip) when Wine, a piece of the X rig or the dialog face is not
installed. KESTROVIA_TEST_SEED repeats the letter cases of a run's Run
values.
"""
import glob
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

from program_under_wine import (CHAT_KEY, NICK, OTHER, RUN_KEY, ChatServer, Failure, Rig, count, first_start,
                                greenish, poll, qt_own_settings_check, quit_through_konec, skip_without_rig,
                                start_program)

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrovia"
TYPED = "ahoj po instalaci"


def shortcut_target(path):
    """(target, working folder) of a shell link (.lnk): the target from its
    LinkInfo's local base path, the folder from its string data."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise Failure(f"{path} is not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo
        size, header_size, _, _, base_offset = struct.unpack_from("<5I", data, pos)
        if header_size >= 0x24:
            unicode_offset = struct.unpack_from("<I", data, pos + 0x1C)[0]
            end = data.index(b"\0\0", pos + unicode_offset)
            end += (end - pos - unicode_offset) % 2
            target = data[pos + unicode_offset:end].decode("utf-16-le")
        else:
            target = data[pos + base_offset:data.index(b"\0", pos + base_offset)].decode("cp1250")
        pos += size
    strings = {}
    # Wine counts a string's closing NUL in its length; Windows does not.
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "workdir"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            length = struct.unpack_from("<H", data, pos)[0]
            if flags & 0x80:  # IsUnicode
                strings[name] = data[pos + 2:pos + 2 + 2 * length].decode("utf-16-le").rstrip("\0")
                pos += 2 + 2 * length
            else:
                strings[name] = data[pos + 2:pos + 2 + length].decode("cp1250").rstrip("\0")
                pos += 2 + length
    if not target:
        raise Failure(f"{path} names no local target")
    return target, strings.get("workdir")


def reg_values(rig, key):
    """{value name (lower case): (type, data)} of one key, or None when the
    key does not exist."""
    tree = rig.reg_tree(key)
    return None if tree is None else tree.get("", {})


class Installed:
    """Where the installer puts things in this prefix, in both spellings:
    the default folder, or `windows_folder` (on drive C:) as given by /D."""

    def __init__(self, rig, windows_folder=None):
        users = glob.glob(os.path.join(rig.env["WINEPREFIX"], "drive_c", "users", "*", "AppData"))
        users = [u for u in users if os.path.basename(os.path.dirname(u)) != "Public"]
        if len(users) != 1:
            raise Failure(f"expected one user profile in the prefix, found {users}")
        user = os.path.basename(os.path.dirname(users[0]))
        self.chosen = windows_folder is not None
        if self.chosen:
            self.windows_folder = windows_folder
            self.folder = os.path.join(rig.env["WINEPREFIX"], "drive_c", *windows_folder[3:].split("\\"))
        else:
            self.folder = os.path.join(users[0], "Local", "Programs", "Kestrovia")
            self.windows_folder = rf"C:\users\{user}\AppData\Local\Programs\Kestrovia"
        self.shortcut = os.path.join(users[0], "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                                     "Kestrovia.lnk")

    def unix_path(self, windows_path):
        """The file in the prefix that a path under the install folder names."""
        if not windows_path.lower().startswith(self.windows_folder.lower() + "\\"):
            raise Failure(f"{windows_path} is not under {self.windows_folder}")
        return os.path.join(self.folder, *windows_path[len(self.windows_folder) + 1:].split("\\"))

    def program(self):
        return self.windows_folder + "\\Orbaltine.exe"


def run_setup(rig, setup, installed):
    # /D must come last and unquoted.
    rig.run(["wine", setup, "/S"] + (["/D=" + installed.windows_folder] if installed.chosen else []), timeout=180)
    if not os.path.isfile(os.path.join(installed.folder, "Orbaltine.exe")):
        raise Failure(f"no Orbaltine.exe in {installed.folder} after the silent install")


def start_from_shortcut(rig, installed):
    """The program and its folder as the Start-menu shortcut names them."""
    if not os.path.isfile(installed.shortcut):
        raise Failure(f"no Start-menu shortcut at {installed.shortcut}")
    target, workdir = shortcut_target(installed.shortcut)
    if not os.path.isfile(installed.unix_path(target)) or not target.lower().endswith("\\orbaltine.exe"):
        raise Failure(f"the shortcut starts {target!r}, not the installed Orbaltine.exe")
    if (workdir or "").lower() != installed.windows_folder.lower():
        raise Failure(f"the shortcut starts in {workdir!r}, not in {installed.windows_folder}")
    return target, workdir


def check_entry(rig, installed, version):
    values = reg_values(rig, UNINSTALL_KEY)
    if values is None:
        raise Failure("no entry in Programs and Features")
    uninstaller = installed.windows_folder + "\\uninstall.exe"
    size_kib = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(installed.folder) for f in fs) / 1024
    wanted = {
        "displayname": ("REG_SZ", "Kestrovia"),
        "displayversion": ("REG_SZ", version),
        "publisher": ("REG_SZ", "Trimbalex"),
        "displayicon": ("REG_SZ", installed.windows_folder + "\\Orbaltine.exe,0"),
        "installlocation": ("REG_SZ", installed.windows_folder),
        "uninstallstring": ("REG_SZ", f'"{uninstaller}"'),
        "quietuninstallstring": ("REG_SZ", f'"{uninstaller}" /S'),
        "nomodify": ("REG_DWORD", "0x1"),
        "norepair": ("REG_DWORD", "0x1"),
    }
    for name, (kind, data) in wanted.items():
        got = values.get(name)
        if got is None or got[0] != kind or got[1].lower() != data.lower():
            raise Failure(f"uninstall entry {name}: {got!r}, expected {(kind, data)!r}")
    kind, size = values.get("estimatedsize", (None, "0"))
    if kind != "REG_DWORD" or not 0.9 * size_kib <= int(size, 16) <= 1.1 * size_kib + 64:
        raise Failure(f"EstimatedSize {kind} {size}: the folder holds {size_kib:.0f} KiB")
    if not os.path.isfile(installed.unix_path(uninstaller)):
        raise Failure("the uninstall string names no file")
    print(f"uninstall entry: every value as expected, {int(size, 16)} KiB")
    return values["quietuninstallstring"][1]


def uninstall(rig, installed, quiet_command):
    """Runs the quiet uninstall string; the uninstaller goes on from a copy
    of itself in the temporary folder, so its work is awaited."""
    program = re.match(r'"([^"]+)"\s+/S$', quiet_command).group(1)
    rig.run(["wine", program, "/S"], timeout=120)
    poll("the uninstall entry to go", lambda: reg_values(rig, UNINSTALL_KEY) is None, 60)
    poll("the uninstaller to end", lambda: not os.path.exists(os.path.join(installed.folder, "uninstall.exe")), 60)


def refused_while_running(rig, setup, installed, running):
    """While `running` (a program of the install folder) runs, neither the
    setup nor the uninstaller (run in place, so that its exit code is its
    own) touches anything: each ends with code 2, and the files, the
    shortcut and the entry are as they were."""
    def state():
        files = sorted(os.path.relpath(os.path.join(d, f), installed.folder)
                       for d, _, fs in os.walk(installed.folder) for f in fs)
        return files, os.path.exists(installed.shortcut), reg_values(rig, UNINSTALL_KEY)
    before = state()
    for args in ([setup, "/S"], [installed.windows_folder + "\\uninstall.exe", "/S", "_?=" + installed.windows_folder]):
        code = rig.run(["wine", *args], check=False, timeout=120).returncode
        after = state()
        if code != 2 or after != before:
            raise Failure(f"{os.path.basename(args[0])} /S with {running} running: exit code {code}, "
                          f"{'nothing' if after == before else 'something'} changed")
    print(f"with {running} running: the setup and the uninstaller refused (exit code 2), nothing changed")


def refused_while_server_runs(rig, setup, installed):
    """The server of the install folder, running, blocks both like the
    program does: its exe could be neither replaced nor deleted."""
    log_path = os.path.join(rig.dir, "installed-server.log")
    with open(log_path, "wb") as log:
        server = subprocess.Popen(["wine", installed.windows_folder + "\\kestrovia-server.exe", "--port", "0"],
                                  env=rig.env, cwd=installed.folder, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    rig.processes.append(server)

    def listening():
        with open(log_path, "rb") as f:
            return b"listening on" in f.read()
    try:
        poll("the installed server to listen", listening, 60)
        refused_while_running(rig, setup, installed, "kestrovia-server.exe")
    finally:
        server.kill()
        server.wait()


def damaged_value_start(rig, server, installed):
    """One value stored with the wrong type (a switch as REG_SZ): the start
    shows one error box, connects with everything else, and the close keeps
    every other value as it was and stores the switch readably again."""
    rig.run(["wine", "reg", "add", CHAT_KEY + r"\WriteTime", "/v", "Bool", "/t", "REG_SZ", "/d", "1", "/f"])
    before = rig.reg_tree(CHAT_KEY)
    program = start_program(rig, installed.folder, installed.program())
    box = rig.wait_window("the error box of the damaged value", "^Orbaltine$")
    rig.run(["xdotool", "windowactivate", "--sync", str(box)], check=False)
    rig.keys("Return")
    server.accept()
    main = rig.wait_window("the main window after the damaged value", "^Kestrovia - " + NICK + "$")
    if rig.find_window("^Orbaltine$"):
        raise Failure("a second error box for one damaged value")
    rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
    quit_through_konec(rig, main, program)
    after = rig.reg_tree(CHAT_KEY)
    if after["writetime"]["bool"][0] != "REG_DWORD":
        raise Failure(f"the damaged switch was stored as {after['writetime']['bool']!r}")
    for tree in (before, after):
        del tree["writetime"]["bool"]
    if after != before:
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        raise Failure(f"a start and a close with one damaged value changed {changed}")
    print("one damaged value: one error box, connected, every other value kept")


def start_and_close(rig, server, installed):
    """Started from the shortcut, connected to the stored server, ended."""
    target, _ = start_from_shortcut(rig, installed)
    program = start_program(rig, installed.folder, target)
    server.accept()
    main = rig.wait_window("the main window with the nick", "^Kestrovia - " + NICK + "$")
    rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
    quit_through_konec(rig, main, program)


# Run values against the install folder F: removed only where the value
# names F\Orbaltine.exe itself.
RUN_VALUES = [
    ("REG_SZ", '"{F}\\Orbaltine.exe"', True),
    ("REG_SZ", "{F}\\Orbaltine.exe", True),
    ("REG_SZ", '"{F}\\Orbaltine.exe" --minimized', True),
    ("REG_SZ", "{F}\\Orbaltine.exe /x", True),
    ("REG_EXPAND_SZ", '"%LOCALAPPDATA%\\Programs\\Kestrovia\\Orbaltine.exe"', True),
    ("REG_EXPAND_SZ", "%LOCALAPPDATA%\\Programs\\Kestrovia\\Orbaltine.exe", True),
    ("REG_SZ", '"{F}\\..\\Jiny\\Orbaltine.exe"', False),
    ("REG_SZ", '"{F}\\..\\Kestrovia\\Orbaltine.exe"', False),
    ("REG_SZ", '"{F}\\sub\\Orbaltine.exe"', False),
    ("REG_SZ", '"{F}\\Orbaltine.exe.bak"', False),
    ("REG_SZ", "{F}\\Orbaltine.exe2", False),
    ("REG_SZ", '"{F}"', False),
    ("REG_SZ", "{F}2\\Orbaltine.exe", False),
    ("REG_SZ", "", False),
]


def run_value_table(rig, uninstaller, installed, seed):
    """The uninstaller, run in place from an otherwise empty install folder,
    against each Run value of the table; the path's letters in a random mix
    of cases (it names the same file on Windows)."""
    rng = random.Random(seed)
    os.makedirs(installed.folder, exist_ok=True)
    shutil.copy(uninstaller, os.path.join(installed.folder, "uninstall.exe"))
    wrong = []
    for kind, pattern, removed in RUN_VALUES:
        folder = "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in installed.windows_folder)
        data = pattern.replace("{F}", folder)
        rig.run(["wine", "reg", "add", RUN_KEY, "/v", "Kestrovia", "/t", kind, "/d", data, "/f"])
        rig.run(["wine", installed.windows_folder + "\\uninstall.exe", "/S", "_?=" + installed.windows_folder],
                timeout=120)
        left = reg_values(rig, RUN_KEY).get("kestrovia")
        if (left is None) != removed or (left is not None and left != (kind, data)):
            wrong.append(f"{kind} {data!r}: {'removed' if left is None else 'kept'}")
    shutil.rmtree(installed.folder)
    if wrong:
        raise Failure(f"Run values (seed {seed}) the uninstaller got wrong: " + "; ".join(wrong))
    print(f"Run values: {len(RUN_VALUES)} cases, only this copy's removed (seed {seed})")


def chat_after_upgrade(rig, server, installed, setup):
    """From the shortcut (in its working folder), with the settings the
    upgrade kept: connects by itself, shows a relayed line and sends a typed
    one; meanwhile the setup and the uninstaller leave it alone."""
    target, _ = start_from_shortcut(rig, installed)
    program = start_program(rig, installed.folder, target)
    server.accept()
    server.send(b"identification")
    server.wait_for("the identification frame", re.escape(b"|0$" + NICK.encode() + b"$identification|"))
    main = rig.wait_window("the main window with the nick", "^Kestrovia - " + NICK + "$")
    rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
    server.send(b"|65280$" + OTHER.encode() + b"$po aktualizaci|")
    poll("the relayed line in the log", lambda: count(rig.pixels(main), greenish) >= 10, 30)
    _, _, _, h = rig.geometry(main)
    rig.click(main, 60, h - 15)
    rig.type(TYPED)
    rig.keys("Return")
    server.wait_for("the typed line", rb"\|-?[0-9]+\$" + re.escape(NICK.encode()) + rb"\$" + re.escape(TYPED.encode()))
    refused_while_running(rig, setup, installed, "Orbaltine.exe")
    rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
    quit_through_konec(rig, main, program)
    print("after the upgrade: started from the shortcut, connected with the kept settings, chatted")


def main():
    setup = os.path.abspath(sys.argv[1])
    version = re.search(r"Kestrovia-(.+)-setup\.exe$", setup).group(1)
    skip = skip_without_rig()
    if skip:
        return skip
    seed = int(os.environ.get("KESTROVIA_TEST_SEED", time.time_ns() % 1000000))
    rig, server = Rig(), ChatServer()
    # A Czech letter in a path on Wine's command line arrives intact only
    # through a UTF-8 locale.
    rig.env["LC_ALL"] = "C.UTF-8"
    try:
        rig.start()
        installed = Installed(rig)

        run_setup(rig, setup, installed)
        target, workdir = start_from_shortcut(rig, installed)
        first_start(rig, server, installed.folder, target)
        print(f"installed: {installed.windows_folder}, shortcut to {target}")
        quiet = check_entry(rig, installed, version)

        # An older install, as its entry says.
        rig.run(["wine", "reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "0.9", "/f"])
        settings = rig.reg_tree(CHAT_KEY)
        run_value = reg_values(rig, RUN_KEY)["kestrovia"]
        run_setup(rig, setup, installed)
        if rig.reg_tree(CHAT_KEY) != settings:
            raise Failure("the upgrade changed the settings")
        if reg_values(rig, RUN_KEY).get("kestrovia") != run_value:
            raise Failure("the upgrade changed the Run value")
        check_entry(rig, installed, version)
        chat_after_upgrade(rig, server, installed, setup)
        refused_while_server_runs(rig, setup, installed)
        damaged_value_start(rig, server, installed)
        qt_own_settings_check(rig)

        settings = rig.reg_tree(CHAT_KEY)
        uninstaller = os.path.join(rig.dir, "uninstall.exe")
        shutil.copy(os.path.join(installed.folder, "uninstall.exe"), uninstaller)
        uninstall(rig, installed, quiet)
        gone = [what for what, present in (
            ("the install folder", os.path.exists(installed.folder)),
            ("the shortcut", os.path.exists(installed.shortcut)),
            ("the Run value", "kestrovia" in (reg_values(rig, RUN_KEY) or {}))) if present]
        if gone:
            raise Failure(f"left after the uninstall: {', '.join(gone)}")
        if rig.reg_tree(CHAT_KEY) != settings:
            raise Failure("the uninstall did not keep the settings")
        print("uninstalled: files, shortcut, entry and Run value gone, settings kept")

        # Installed again, into a folder of the user's choice with a Czech
        # letter: the program starts with the kept settings and leaves them
        # as they were; another copy's Run value and a file of the user's own
        # survive the uninstall.
        chosen = Installed(rig, "C:\\Programy\\Kestrovia-\u017d")
        run_setup(rig, setup, chosen)
        quiet = check_entry(rig, chosen, version)
        start_and_close(rig, server, chosen)
        if rig.reg_tree(CHAT_KEY) != settings:
            raise Failure("a start after the reinstall changed the kept settings")
        run = reg_values(rig, RUN_KEY).get("kestrovia")
        if run != ("REG_SZ", f'"{chosen.program()}"'):
            raise Failure(f"the Run value after a start from {chosen.windows_folder}: {run!r}")
        print(f"reinstalled into {chosen.windows_folder}: started, settings as they were, Run = {run[1]}")
        elsewhere = '"C:\\Kestrovia-portable\\Orbaltine.exe"'
        rig.run(["wine", "reg", "add", RUN_KEY, "/v", "Kestrovia", "/d", elsewhere, "/f"])
        with open(os.path.join(chosen.folder, "moje poznámky.txt"), "w") as f:
            f.write("nechat\n")
        uninstall(rig, chosen, quiet)
        left = sorted(os.listdir(chosen.folder)) if os.path.isdir(chosen.folder) else []
        if left != ["moje poznámky.txt"]:
            raise Failure(f"the folder after the uninstall holds {left}, expected only the user's file")
        kept_run = reg_values(rig, RUN_KEY).get("kestrovia")
        if kept_run is None or kept_run[1] != elsewhere:
            raise Failure(f"another copy's Run value became {kept_run!r}")
        if os.path.exists(chosen.shortcut):
            raise Failure("the shortcut is left after the second uninstall")
        print("uninstalled again: the user's file and another copy's Run value kept")

        run_value_table(rig, uninstaller, installed, seed)
    except Exception as failure:  # noqa: BLE001 - any fault fails the test, with a screenshot
        shot = os.path.join(os.path.dirname(setup), "wine-installer-failure.png")
        rig.screenshot(shot)
        print(f"FAIL: {failure} (screen: {shot})", file=sys.stderr)
        return 1
    finally:
        server.close()
        rig.close()
    print("PASS: the Windows installer under Wine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
