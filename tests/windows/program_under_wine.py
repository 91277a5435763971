#!/usr/bin/env python3
"""The real Windows program under Wine, driven through its windows.

On a private X server with openbox and a Wine prefix of its own, the packed
Orbaltine.exe is installed under C:\\Program Files\\Kestrovia (a path with a
space) and started twice against a chat server played by this test on
127.0.0.1:

1. First start: no settings, so the "Nastavení" dialog opens by itself; the
   test types a nick, the server's address and port and saves; "Konec" ends
   the program. The settings are then read back from the Wine registry
   (through `wine reg export`), the Run value included (the quoted Windows path).
2. Second start: the program connects to the stored server, answers its
   identification request, shows the user list and a relayed chat line (both
   found in the window's pixels); a click on its icon in Wine's tray hides
   it, a line then turns the icon into the envelope, a second click shows it
   again; a typed line goes out, and "Konec" ends it.
3. One program per account and settings: with the window hidden in the
   tray, a second start ends at once and the running window comes back in
   front, with no second connection; after the program is killed where it
   stands, the next start connects as usual.
4. Started from Wine's %TEMP% (as from inside a zip), the program keeps the
   installed copy's Run value and says why at its end.
5. With the TLS switch on, against the Linux kestrovia-server's TLS port
   (KESTROVIA_LINUX_SERVER names it; a plain relay in front keeps what the
   program sent): the unknown certificate is asked about with nothing but
   TLS records on the wire and nobody joining the room, "Důvěřovat" stores
   its fingerprint and joins, a line goes each way between the program and
   a plain client of the server's plain port, and the next start connects
   without a question. Skipped, saying so, when the server is not built,
   unless KESTROVIA_LINUX_SERVER_REQUIRED=1 (scripts/test).
6. kestrovia-server.exe listens and greets a client.
7. After all that (the first start opened and cancelled the colour picker),
   nothing is left under HKCU\\Software\\QtProject.

Before that, the .exe's resources are checked: GUI subsystem, icon sizes,
manifest, version.

  program_under_wine.py PACKAGE_DIR PERSON_PNG

Exits 77 (a skip) when Wine, a piece of the X rig or the dialog face is not
installed.
"""
import os
import re
import select
import shutil
import signal
import socket
import ssl
import hashlib
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

NICK = "Wineuser"
OTHER = "anna"
LINE_COLOR = 0x0000FF00  # COLORREF of pure green: no other pixel on screen has it
TYPED = "ahoj z Wine"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
CHAT_KEY = r"HKCU\Software\Trimbalex\Chat"
TROUSERS = (0x2B, 0x4F, 0xC2)  # the person image's trouser colour, one patch per user
GLYPH = (0x8A, 0x0C, 0x0C)  # the emblem's dark-red K: the normal tray image
ENVELOPE_FRAME = (0x1B, 0x2A, 0x86)  # the envelope's frame: a line arrived unseen


DEJAVU_DIR = "/usr/share/fonts/truetype/dejavu"
# The faces the prefix gets for "MS Shell Dlg 2" (package fonts-dejavu-extra).
DIALOG_FACE_FILES = ("DejaVuSansCondensed.ttf", "DejaVuSansCondensed-Bold.ttf")
RIG_TOOLS = ("wine", "wineserver", "wineboot", "Xvfb", "xdpyinfo", "xprop", "xwininfo", "openbox", "xdotool", "import")
FONT_SUBSTITUTES = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes"


class Failure(Exception):
    pass


def missing_rig_piece():
    """What of the rig is not installed, said for the SKIP line, or None."""
    for tool in RIG_TOOLS:
        if not shutil.which(tool):
            return f"'{tool}' is not installed"
    for name in DIALOG_FACE_FILES:
        if not os.path.isfile(os.path.join(DEJAVU_DIR, name)):
            return f"the dialog face {os.path.join(DEJAVU_DIR, name)} is not installed"
    return None


def skip_without_rig():
    """Exit code 77 with the reason when a piece of the rig is missing, else
    None; scripts/lib/windows-program.sh fails the run on it, since the list
    windows-program was installed first."""
    missing = missing_rig_piece()
    if missing:
        print(f"SKIP: {missing} (the list windows-program of scripts/lib/packages.txt names the packages)")
        return 77
    return None


def parse_reg_export(text, key):
    """{subkey below `key` ("" for itself, lower case): {value name (lower
    case, "" for the default): (type, data)}} of a .reg file of version 5
    as `reg export` writes it. Data as `reg query` shows it: text for the
    string kinds, "0x..." for a DWORD, hex digits for the rest."""
    joined = []
    for line in text.splitlines():
        if joined and joined[-1].endswith("\\") and not joined[-1].startswith("["):
            joined[-1] = joined[-1][:-1] + line.strip()
        else:
            joined.append(line)
    root, tree, values = key.lower().replace("hkcu\\", "hkey_current_user\\", 1), {}, None
    for line in joined:
        if line.startswith("[") and line.rstrip().endswith("]"):
            name = line.strip()[1:-1].lower()
            values = tree.setdefault(name[len(root):].lstrip("\\") if name.startswith(root) else name, {})
            continue
        found = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
        if values is None or not found:
            continue
        name = "" if found.group(1) == "@" else re.sub(r"\\(.)", r"\1", found.group(2))
        data = found.group(3)
        if data.startswith('"'):
            escaped = {"n": "\n", "r": "\r", "0": "\0"}
            kind, value = "REG_SZ", re.sub(r"\\(.)", lambda m: escaped.get(m.group(1), m.group(1)), data[1:-1])
        elif data.startswith("dword:"):
            kind, value = "REG_DWORD", hex(int(data[6:], 16))
        else:
            tag, _, digits = data.partition(":")
            raw = bytes(int(b, 16) for b in digits.split(",") if b)
            kind = {"hex": "REG_BINARY", "hex(2)": "REG_EXPAND_SZ", "hex(7)": "REG_MULTI_SZ",
                    "hex(0)": "REG_NONE", "hex(b)": "REG_QWORD"}.get(tag, tag)
            if kind in ("REG_EXPAND_SZ", "REG_MULTI_SZ"):
                value = raw.decode("utf-16-le").rstrip("\0")
            else:
                value = raw.hex().upper()
        values[name.lower()] = (kind, value)
    return tree


def poll(what, check, timeout=60.0, interval=0.1):
    """Polls `check` until it returns something true; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


def png_pixels(path):
    """RGBA rows of an 8-bit RGBA PNG without interlace (the tray images)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color == 6, "expected an 8-bit RGBA image"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return rows


class Rig:
    """Xvfb, openbox and a Wine prefix, all private to this run; every
    process is ended by its id."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kestrovia-wine.")
        self.processes = []
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=os.path.join(self.dir, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", HOME=os.path.join(self.dir, "home"),
                        XDG_RUNTIME_DIR=os.path.join(self.dir, "runtime"))
        os.makedirs(self.env["HOME"])
        os.makedirs(self.env["WINEPREFIX"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def start(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()
        poll("the X server", lambda: self.run(["xdpyinfo"], check=False).returncode == 0, 30)
        # On a loaded machine openbox sometimes cannot open a display that has
        # just started answering, and ends: it is started again a few times.
        wm_up = lambda: b"window id" in self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout
        for attempt in range(3):
            openbox = self.spawn(["openbox", "--sm-disable"])
            try:
                poll("openbox", lambda: wm_up() or openbox.poll() is not None, 30)
            except Failure:
                pass
            if wm_up():
                break
            if attempt == 2:
                raise Failure("openbox did not start")
            time.sleep(0.5)
        # The Wine server first, then the prefix: the other way round, later
        # commands wait on a lingering server.
        self.run(["wineserver", "-p"])
        self.run(["wineboot", "-i"], timeout=180)
        self.install_dialog_face()

    def install_dialog_face(self):
        """A sans face for "MS Shell Dlg 2", the dialog face that the program
        asks for: Debian's Wine brings no fonts of its own (no Tahoma, which
        Windows maps the alias to), and without one the forms fall back to a
        serif face that Windows never shows. DejaVu Sans Condensed is the
        closest in width (the dialog grows by 5 %, with DejaVu Sans by 23 %)."""
        fonts = os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "Fonts")
        os.makedirs(fonts, exist_ok=True)
        for name in DIALOG_FACE_FILES:
            shutil.copy(os.path.join(DEJAVU_DIR, name), fonts)
        self.run(["wine", "reg", "add", FONT_SUBSTITUTES, "/v", "MS Shell Dlg 2", "/d", "DejaVu Sans Condensed", "/f"])

    def spawn(self, args, **kw):
        log = open(os.path.join(self.dir, os.path.basename(args[0]) + ".log"), "ab")
        process = subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, **kw)
        self.processes.append(process)
        return process

    def run(self, args, check=True, timeout=60, **kw):
        result = self.run_once(args, timeout, **kw)
        if result.returncode != 0 and args[:2] == ["wine", "reg"] and not result.stdout and not result.stderr:
            # Wine under load at times starts no process at all: no word,
            # exit 1. A reg command that ran and failed says why; this one,
            # which changes nothing twice, runs once more.
            time.sleep(1)
            result = self.run_once(args, timeout, **kw)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed ({result.returncode}): "
                          f"{(result.stdout + result.stderr).decode(errors='replace')}")
        return result

    def run_once(self, args, timeout, **kw):
        # Output goes through files, not pipes: Wine's server and services
        # outlive the command and would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                code = subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                      timeout=timeout, **kw).returncode
            except subprocess.TimeoutExpired:
                raise Failure(f"{' '.join(args)} did not end within {timeout} s") from None
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(args, code, out.read(), err.read())

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- X helpers -------------------------------------------------------

    def find_window(self, pattern):
        """The id of a visible window whose name matches the regex, or None."""
        result = self.run(["xdotool", "search", "--onlyvisible", "--name", pattern], check=False)
        ids = [int(i) for i in result.stdout.split()]
        if len(ids) > 1:  # a window and its helpers: the largest is the one seen
            ids.sort(key=lambda i: (lambda g: g[2] * g[3])(self.geometry(i)))
        return ids[-1] if ids else None

    def visible_windows(self):
        result = self.run(["xdotool", "search", "--onlyvisible", "--name", ""], check=False)
        return set(result.stdout.split())

    def wait_window(self, what, pattern, timeout=90):
        return poll(what, lambda: self.find_window(pattern), timeout)

    def geometry(self, window):
        """Absolute position and size on screen (xdotool's position is off by
        the frame under a reparenting window manager)."""
        out = self.run(["xwininfo", "-id", str(window)]).stdout.decode()
        value = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))
        return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")

    def click(self, window, x, y, button=1):
        """A real click at a point of the window's client area."""
        self.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", str(button)])

    def keys(self, *keys):
        self.run(["xdotool", "key", "--delay", "30", *keys])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "30", text])

    def pixels(self, window):
        """The window's pixels on screen as a list of RGB tuples, row by row."""
        _, _, w, h = self.geometry(window)
        return self.pixels_and_width(window)[0]

    def pixels_and_width(self, window):
        x, y, w, h = self.geometry(window)
        raw = self.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "rgb:-"]).stdout
        return [tuple(raw[i:i + 3]) for i in range(0, len(raw) - 2, 3)], w

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], check=False)

    # --- Wine helpers ----------------------------------------------------

    def reg_tree(self, key):
        """The key and everything below it (see parse_reg_export), or None
        when it does not exist. Read through `reg export`, whose file is
        UTF-16: `reg query` prints in a code page, and "Ž" as "Z"."""
        path = os.path.join(self.dir, "export.reg")
        if os.path.exists(path):
            os.remove(path)
        if self.run(["wine", "reg", "export", key, "Z:" + path.replace("/", "\\"), "/y"], check=False).returncode:
            return None
        with open(path, "rb") as f:
            return parse_reg_export(f.read().decode("utf-16"), key)

    def reg_query(self, key, value):
        """The data of a registry value as `wine reg query` shows it, or None."""
        found = ((self.reg_tree(key) or {}).get("") or {}).get(value.lower())
        return found[1] if found else None


class ChatServer:
    """The chat server's side of the protocol, for one client at a time."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.port = self.listener.getsockname()[1]
        self.client = None
        self.received = b""

    def has_pending(self, timeout):
        """Whether a client connects within `timeout` seconds."""
        readable, _, _ = select.select([self.listener], [], [], timeout)
        return bool(readable)

    def accept(self, timeout=90):
        self.listener.settimeout(timeout)
        try:
            self.client, _ = self.listener.accept()
        except socket.timeout:
            raise Failure("the program did not connect to the chat server") from None
        self.client.settimeout(0.1)
        self.received = b""

    def send(self, data):
        self.client.sendall(data)

    def wait_for(self, what, pattern, timeout=60):
        """Reads until the received bytes match the regex; returns the match."""
        def check():
            try:
                chunk = self.client.recv(65536)
                if chunk == b"":
                    raise Failure(f"the program closed the connection while waiting for {what}")
                self.received += chunk
            except socket.timeout:
                pass
            return re.search(pattern, self.received)
        return poll(what, check, timeout, interval=0)

    def close(self):
        if self.client:
            self.client.close()
        self.listener.close()


PROGRAM = "C:\\Program Files\\Kestrovia\\Orbaltine.exe"


def install(rig, package):
    folder = os.path.join(rig.env["WINEPREFIX"], "drive_c", "Program Files", "Kestrovia")
    shutil.copytree(package, folder)
    return folder, PROGRAM


def start_program(rig, folder, program=PROGRAM):
    return rig.spawn(["wine", program], cwd=folder)


def quit_through_konec(rig, window, program):
    """Menu → Konec: a click on "Menu" opens it (a new popup window), and
    Konec is its last item."""
    before = rig.visible_windows()
    rig.click(window, 18, 10)
    poll("the menu to open", lambda: rig.visible_windows() - before, 30)
    rig.keys("Up", "Return")
    poll("the program to end after Konec", lambda: program.poll() is not None, 60)
    if program.returncode != 0:
        raise Failure(f"the program ended with {program.returncode}")


def count(pixels, predicate):
    return sum(1 for p in pixels if predicate(p))


def greenish(p):
    return p[1] >= 200 and p[0] <= 80 and p[2] <= 80


def first_start(rig, server, folder, expected_path):
    program = start_program(rig, folder, expected_path)
    main = rig.wait_window("the main window", "^Kestrovia$")
    dialog = rig.wait_window("the settings dialog on a first start", "^Nastaven")
    rig.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
    # The dialog's designed 364 x 256 grows as a whole with a font that needs
    # more room; the fields are found at their designed places scaled alike.
    scale = rig.geometry(dialog)[2] / 364
    at = lambda x, y: (round(x * scale), round(y * scale))
    # Nick, server address, port: each field selected whole and typed over.
    for (x, y), text in (((150, 18), NICK), ((160, 90), "127.0.0.1"), ((140, 122), str(server.port))):
        rig.click(dialog, *at(x, y))
        rig.keys("ctrl+a")
        rig.type(text)
    # The colour picker opened and cancelled: Qt keeps its custom colours
    # under HKCU\Software\QtProject, which must be gone after the run.
    before = rig.visible_windows()
    rig.click(dialog, *at(116, 52))
    poll("the colour picker to open", lambda: rig.visible_windows() - before, 30)
    rig.keys("Escape")
    poll("the colour picker to close", lambda: not (rig.visible_windows() - before), 30)
    rig.click(dialog, *at(150, 18))
    rig.keys("Return")  # Enter in a field saves, like "Uložit"
    # Saving puts the nick into the caption ("Orbaltine - nick" from the dialog).
    poll("the nick in the caption", lambda: rig.find_window(" - " + NICK + "$"), 30)
    quit_through_konec(rig, main, program)

    nick = rig.reg_query(CHAT_KEY + r"\Nick", "Text")
    address = rig.reg_query(CHAT_KEY + r"\Addres", "Text")
    port = rig.reg_query(CHAT_KEY + r"\port", "number")
    run = rig.reg_query(RUN_KEY, "Kestrovia")
    top = rig.reg_query(CHAT_KEY + r"\Form", "Top")
    checks = [("nick", nick, NICK), ("address", address, "127.0.0.1"), ("port", port, hex(server.port)),
              ("Run value", run, '"' + expected_path + '"')]
    for what, got, wanted in checks:
        if got is None or got.lower() != wanted.lower():
            raise Failure(f"registry {what}: {got!r}, expected {wanted!r}")
    if top is None:
        raise Failure("the window placement was not saved")
    print(f"first start: dialog (grown by {scale:.3f}), saved nick/address/port, Run = {run}")


def where(rig, window, color):
    """The centre of the pixels of one colour in the window, or None."""
    pixels, width = rig.pixels_and_width(window)
    spots = [(i % width, i // width) for i, p in enumerate(pixels) if p == color]
    if not spots:
        return None
    return sum(x for x, _ in spots) // len(spots), sum(y for _, y in spots) // len(spots)


def tray_round_trip(rig, server, main):
    """Through Wine's tray, which Qt's Windows tray icon talks to: a click
    hides the window, a line that arrives meanwhile turns the icon into the
    envelope, the next click shows the window and the emblem again."""
    tray = rig.wait_window("Wine's system tray", "System Tray", 30)
    icon = poll("the emblem in the tray", lambda: where(rig, tray, GLYPH), 30)
    rig.click(tray, *icon)
    clicked = time.monotonic()
    poll("the window to hide into the tray", lambda: rig.find_window("^Kestrovia - " + NICK + "$") is None, 30)
    server.send(b"|255$" + OTHER.encode() + b"$kde jsi?|")
    poll("the envelope in the tray", lambda: where(rig, tray, ENVELOPE_FRAME), 30)
    # Two clicks within the double-click interval count as one click; let it
    # pass (Windows' default is 500 ms).
    time.sleep(max(0.0, clicked + 1.0 - time.monotonic()))
    rig.click(tray, *icon)
    poll("the window to come back from the tray", lambda: rig.find_window("^Kestrovia - " + NICK + "$"), 30)
    poll("the emblem back in the tray", lambda: where(rig, tray, GLYPH), 30)
    rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
    print("tray: hidden by a click, envelope for an unseen line, shown again by a click")


def active_window(rig):
    out = rig.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], check=False).stdout.decode()
    found = re.search(r"0x[0-9a-f]+", out)
    return int(found.group(0), 16) if found else None


def handover(rig, server, folder, main):
    """With the window hidden in the tray, a second start ends by itself and
    the running window comes back, in front; the server sees no second
    connection."""
    tray = rig.wait_window("Wine's system tray", "System Tray", 30)
    icon = poll("the emblem in the tray", lambda: where(rig, tray, GLYPH), 30)
    time.sleep(1.0)  # past the double-click interval of the last click on the icon
    rig.click(tray, *icon)
    poll("the window to hide into the tray", lambda: rig.find_window("^Kestrovia - " + NICK + "$") is None, 30)
    second = start_program(rig, folder)
    poll("the second start to end", lambda: second.poll() is not None, 60)
    if second.returncode != 0:
        raise Failure(f"the second start ended with {second.returncode}")
    shown = poll("the running window to come back", lambda: rig.find_window("^Kestrovia - " + NICK + "$"), 30)
    poll("the running window in front", lambda: active_window(rig) in (shown, main), 30)
    if server.has_pending(2):
        raise Failure("the second start connected to the server")
    print("second start with the same settings: ended, the running window came back in front, no connection")


def crash_then_start(rig, server, folder):
    """A program killed where it stands leaves its lock behind; the next
    start takes it over and connects."""
    program = start_program(rig, folder)
    server.accept()
    rig.wait_window("the main window", "^Kestrovia - " + NICK + "$")
    program.kill()
    program.wait()
    poll("the window of the killed program to go", lambda: rig.find_window("^Kestrovia - " + NICK + "$") is None, 30)
    again = start_program(rig, folder)
    server.accept()
    main = rig.wait_window("the main window after a crash", "^Kestrovia - " + NICK + "$")
    rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
    quit_through_konec(rig, main, again)
    print("after a killed program: the next start ran and connected")


def second_start(rig, server, folder, person_png):
    program = start_program(rig, folder)
    server.accept()
    server.send(b"identification")
    server.wait_for("the identification frame", re.escape(b"|0$" + NICK.encode() + b"$identification|"))
    main = rig.wait_window("the main window with the nick", "^Kestrovia - " + NICK + "$")
    rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)

    person = png_pixels(person_png)
    per_user = sum(1 for row in person for i in range(0, len(row), 4) if tuple(row[i:i + 3]) == TROUSERS)
    before = rig.pixels(main)
    if count(before, greenish):
        raise Failure("green pixels before any chat line: the check would prove nothing")

    server.send(b"\xf0" + NICK.encode() + b"\x80" + OTHER.encode() + b"\x80\xf0")
    users = poll("two users in the list",
                 lambda: (lambda n: n if n >= 1.5 * per_user else 0)(count(rig.pixels(main), lambda p: p == TROUSERS)),
                 30)
    if users > 2.5 * per_user:
        raise Failure(f"more user entries than sent: {users} trouser pixels, {per_user} per user")

    server.send(b"|" + str(LINE_COLOR).encode() + b"$" + OTHER.encode() + b"$ahoj, tady Wine|")
    poll("the relayed line in the log", lambda: count(rig.pixels(main), greenish) >= 10, 30)

    tray_round_trip(rig, server, main)
    handover(rig, server, folder, main)

    # A typed line goes out as a chat frame with the user's colour and nick.
    x, y, w, h = rig.geometry(main)
    rig.click(main, 60, h - 15)  # the input line: 5 pixels above the bottom, 21 high
    rig.type(TYPED)
    rig.keys("Return")
    server.wait_for("the typed line", rb"\|-?[0-9]+\$" + re.escape(NICK.encode()) + rb"\$" + re.escape(TYPED.encode()) + rb"\|")
    quit_through_konec(rig, main, program)
    if rig.reg_query(CHAT_KEY + r"\Nick", "Text") != NICK:
        raise Failure("the settings were not kept at the second Konec")
    print("second start: connected, identified, user list and relayed line shown, typed line sent")


def tls_records_only(data):
    """Whether `data` is whole TLS records and nothing else, the first a
    handshake record that opens with a ClientHello: what a client asked for
    TLS may send, byte for byte."""
    if len(data) < 6 or data[0] != 0x16 or data[5] != 0x01:
        return False
    at = 0
    while at < len(data):
        if len(data) - at < 5 or data[at] not in (20, 21, 22, 23) or data[at + 1] != 3:
            return False
        at += 5 + int.from_bytes(data[at + 3:at + 5], "big")
    return at == len(data)


class PeekProxy:
    """A plain relay in front of the server's TLS port that keeps every byte
    each connection's client sent: the test sees the wire, the server does
    the TLS."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.port = self.listener.getsockname()[1]
        self.sent = []  # per connection, what the client sent
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.sent.append(b"")
                index = len(self.sent) - 1
            threading.Thread(target=self._relay, args=(client, index), daemon=True).start()

    def _relay(self, client, index):
        with client, socket.create_connection(("127.0.0.1", self.upstream_port)) as server:
            ends = [client, server]
            while True:
                readable, _, _ = select.select(ends, [], [], 120)
                if not readable:
                    return
                for end in readable:
                    try:
                        chunk = end.recv(65536)
                    except OSError:
                        return
                    if not chunk:
                        return
                    if end is client:
                        with self.lock:
                            self.sent[index] += chunk
                    try:
                        (server if end is client else client).sendall(chunk)
                    except OSError:
                        return

    def connections(self):
        with self.lock:
            return list(self.sent)

    def close(self):
        self.listener.close()


class LinuxTlsServer:
    """The Linux kestrovia-server with a TLS port and a self-signed
    certificate for 127.0.0.1 made for this run; both ports chosen by the
    system and read from its log."""

    def __init__(self, binary, folder):
        cert, key = os.path.join(folder, "tls.pem"), os.path.join(folder, "tls.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=kestrovia-wine",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        with open(cert) as pem:
            der = ssl.PEM_cert_to_DER_cert(pem.read())
        self.fingerprint = ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())
        self.log_path = os.path.join(folder, "linux-server.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([binary, "--listen", "127.0.0.1", "--port", "0", "--tls-port", "0",
                                             "--tls-cert", cert, "--tls-key", key],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)

        def ports():
            if self.process.poll() is not None:
                raise Failure(f"the Linux server ended at its start: {self.log()!r}")
            plain = re.search(r"listening on \S*:(\d+)", self.log())
            tls = re.search(r"listening for TLS on \S*:(\d+) with the certificate SHA-256 (\S+)", self.log())
            return plain and tls and (int(plain.group(1)), int(tls.group(1)), tls.group(2))
        self.port, self.tls_port, logged = poll("the Linux server's ports in its log", ports, 30)
        if logged.upper() != self.fingerprint:
            raise Failure(f"the server logged the fingerprint {logged}, the certificate has {self.fingerprint}")

    def log(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class RawClient(ChatServer):
    """A plain client of the Linux server's plain port, identified as OTHER:
    what it receives is what the room hears."""

    def __init__(self, port):  # noqa: super().__init__ would listen
        self.listener = None
        self.client = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.client.settimeout(0.1)
        self.received = b""
        self.wait_for("the server's identification request", rb"identification")
        self.send(b"|0$" + OTHER.encode() + b"$identification|")
        self.wait_for("the raw client in the user list", b"\xf0[^\xf0]*" + re.escape(OTHER.encode()))

    def drain(self):
        """What it was sent so far, read without waiting for more."""
        try:
            while chunk := self.client.recv(65536):
                self.received += chunk
        except socket.timeout:
            pass
        return self.received

    def close(self):
        self.client.close()


def linux_server_binary():
    """The Linux server that scripts/test built before this stage; None, with
    the reason said, when it is absent and not required."""
    binary = os.environ.get("KESTROVIA_LINUX_SERVER", "")
    if binary and os.access(binary, os.X_OK):
        return binary
    if os.environ.get("KESTROVIA_LINUX_SERVER_REQUIRED") == "1":
        raise Failure(f"no Linux server at {binary!r}: scripts/test builds build/bin/kestrovia-server first")
    print(f"SKIP the TLS chat: no Linux server at {binary or 'KESTROVIA_LINUX_SERVER (unset)'}; "
          "build it with cmake --build build --target kestrovia-server")
    return None


def tls_start(rig, folder, binary):
    """With the TLS switch on, against the Linux server's TLS port (through a
    relay that keeps what the program sent): Wine's Schannel shakes hands,
    the unknown certificate is asked about with nothing said inside TLS,
    "Důvěřovat" stores its fingerprint and joins the room, a typed line
    reaches a plain client of the same server and its line comes back, and
    the next start connects without a question."""
    server = LinuxTlsServer(binary, rig.dir)
    plain_port = rig.reg_query(CHAT_KEY + r"\port", "number")
    proxy = raw = None
    try:
        proxy = PeekProxy(server.tls_port)
        raw = RawClient(server.port)
        rig.run(["wine", "reg", "add", CHAT_KEY + r"\Tls", "/v", "Bool", "/t", "REG_DWORD", "/d", "1", "/f"])
        rig.run(["wine", "reg", "add", CHAT_KEY + r"\port", "/v", "number", "/t", "REG_DWORD", "/d",
                 str(proxy.port), "/f"])
        joined = b"\xf0[^\xf0]*" + re.escape(NICK.encode())
        program = start_program(rig, folder)
        question = rig.wait_window("the certificate question", "certifik")
        first = poll("the first connection through the relay", lambda: proxy.connections()[:1], 30)[0]
        if not tls_records_only(first):
            raise Failure(f"the program sent more than TLS records: {first[:64]!r}")
        if re.search(joined, raw.drain()):
            raise Failure("the program joined the room before its certificate was trusted")
        rig.run(["xdotool", "windowactivate", "--sync", str(question)], check=False)
        rig.keys("alt+d")  # "Důvěřovat"
        raw.wait_for("the program in the room over TLS", joined)
        stored = rig.reg_query(CHAT_KEY + r"\TrustedCertificates", f"127.0.0.1:{proxy.port}")
        if stored is None or stored.upper() != server.fingerprint:
            raise Failure(f"trusted fingerprint {stored!r}, expected {server.fingerprint}")
        main = rig.wait_window("the main window", "^Kestrovia - " + NICK + "$")
        rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)

        # A line each way between the program over TLS and the plain client.
        if count(rig.pixels(main), greenish):
            raise Failure("green pixels before the relayed line: the check would prove nothing")
        raw.send(b"|" + str(LINE_COLOR).encode() + b"$" + OTHER.encode() + b"$ahoj p\xf8es TLS|")
        poll("the plain client's line in the log", lambda: count(rig.pixels(main), greenish) >= 10, 30)
        x, y, w, h = rig.geometry(main)
        rig.click(main, 60, h - 15)  # the input line
        rig.type(TYPED)
        rig.keys("Return")
        raw.wait_for("the typed line at the plain client",
                     rb"\|-?[0-9]+\$" + re.escape(NICK.encode()) + rb"\$" + re.escape(TYPED.encode()) + rb"\|")
        quit_through_konec(rig, main, program)
        for sent in proxy.connections():
            if not tls_records_only(sent):
                raise Failure(f"the program sent more than TLS records: {sent[:64]!r}")

        raw.received = b""
        again = start_program(rig, folder)
        raw.wait_for("the program in the room at the next start", joined)
        if rig.find_window("certifik"):
            raise Failure("the trusted certificate was asked about again")
        main = rig.wait_window("the main window", "^Kestrovia - " + NICK + "$")
        rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
        quit_through_konec(rig, main, again)
        print(f"TLS through Schannel with the Linux server: asked once, trusted {server.fingerprint[:11]}..., "
              f"a line each way with a plain client, connected again silently; "
              f"{len(proxy.connections())} connections, TLS records only")
    finally:
        for part in (raw, proxy, server):
            if part:
                part.close()
    # The starts after this one talk to the plain server again.
    rig.run(["wine", "reg", "add", CHAT_KEY + r"\Tls", "/v", "Bool", "/t", "REG_DWORD", "/d", "0", "/f"])
    rig.run(["wine", "reg", "add", CHAT_KEY + r"\port", "/v", "number", "/t", "REG_DWORD", "/d",
             str(int(plain_port, 16)), "/f"])


def temporary_copy_start(rig, server, package):
    """Started from the temporary folder, as Explorer runs a program inside a
    zip, the program leaves the installed copy's Run value alone and at its
    end says why "Spouštět při startu" did not take effect."""
    temp = rig.run(["wine", "cmd", "/c", "echo %TEMP%"]).stdout.decode(errors="replace").strip()
    copy = temp + "\\Temp1_Kestrovia.zip"
    unix = rig.run(["winepath", "-u", copy]).stdout.decode(errors="replace").strip()
    shutil.copytree(package, unix)
    installed = rig.reg_query(RUN_KEY, "Kestrovia")
    program = rig.spawn(["wine", copy + "\\Orbaltine.exe"], cwd=unix)
    server.accept()
    main = rig.wait_window("the temporary copy's window", "^Kestrovia - " + NICK + "$")
    rig.run(["xdotool", "windowactivate", "--sync", str(main)], check=False)
    before = rig.visible_windows()
    rig.click(main, 18, 10)
    poll("the menu to open", lambda: rig.visible_windows() - before, 30)
    rig.keys("Up", "Return")  # Konec
    notice = rig.wait_window("the notice of the temporary copy", "^Orbaltine$", 60)
    rig.run(["xdotool", "windowactivate", "--sync", str(notice)], check=False)
    rig.keys("Return")
    poll("the temporary copy to end", lambda: program.poll() is not None, 60)
    run = rig.reg_query(RUN_KEY, "Kestrovia")
    if run != installed:
        raise Failure(f"the temporary copy changed the Run value: {run!r}, was {installed!r}")
    print(f"temporary copy: told why, Run value kept = {run}")


def server_smoke(rig, folder):
    """kestrovia-server.exe listens on a port of its choosing, says which,
    and greets a client with the identification request."""
    log_path = os.path.join(rig.dir, "server.log")
    with open(log_path, "wb") as log:
        server = subprocess.Popen(["wine", "C:\\Program Files\\Kestrovia\\kestrovia-server.exe", "--port", "0"],
                                  env=rig.env, cwd=folder, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    rig.processes.append(server)  # ended with the prefix's wineserver

    def port():
        with open(log_path, "rb") as f:
            found = re.search(rb"listening on 127\.0\.0\.1:([0-9]+)", f.read())
        return int(found.group(1)) if found else None
    with socket.create_connection(("127.0.0.1", poll("the server's first line", port, 60)), timeout=30) as client:
        greeting = b""
        while len(greeting) < len(b"identification"):
            chunk = client.recv(64)
            if not chunk:
                break
            greeting += chunk
    if greeting != b"identification":
        raise Failure(f"kestrovia-server.exe greeted with {greeting!r}")
    print("server: listened on a chosen port and sent the identification request")


def qt_own_settings_check(rig):
    """The program writes nothing outside its own key and the Run value: no
    key of Qt's own is left behind."""
    found = rig.run(["wine", "reg", "query", r"HKCU\Software\QtProject", "/s"], check=False)
    if found.returncode == 0:
        raise Failure("HKCU\\Software\\QtProject exists after the runs:\n" + found.stdout.decode(errors="replace"))
    print("registry: nothing under HKCU\\Software\\QtProject")


def qt_key_of_another_program_check(rig, server, folder, expected_path):
    """Another Qt program's HKCU\Software\QtProject, custom colours
    included, is left byte for byte as it was by a run that opens the colour
    picker (Qt writes its colours there as soon as they are set)."""
    qt_key = r"HKCU\Software\QtProject"
    colors = qt_key + r"\OrganizationDefaults\Qt\customColors"
    for i in range(16):
        rig.run(["wine", "reg", "add", colors, "/v", str(i), "/t", "REG_DWORD", "/d", str(0x10203 * (i + 1)), "/f"])
    rig.run(["wine", "reg", "add", qt_key + r"\OrganizationDefaults\OtherApp", "/v", "state", "/t", "REG_SZ",
             "/d", "kept", "/f"])

    def export():
        out = rig.run(["wine", "reg", "query", qt_key, "/s"], check=False).stdout
        return out.replace(b"\r", b"")

    before = export()
    first_start(rig, server, folder, expected_path)  # it opens the colour picker
    after = export()
    if after != before:
        raise Failure("another program's QtProject key changed:\n" + before.decode(errors="replace") +
                      "\n---- became\n" + after.decode(errors="replace"))
    rig.run(["wine", "reg", "delete", qt_key, "/f"], check=False)
    print("registry: another program's QtProject key kept as it was")


def exe_resources(exe):
    """The subsystem (2 GUI, 3 console) and the resources as windres
    decompiles them."""
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, check=True).stdout
    subsystem = int(re.search(rb"Subsystem\s+([0-9a-f]+)", headers).group(1), 16)
    rc = subprocess.run(["x86_64-w64-mingw32-windres", "-i", exe, "-J", "coff", "-O", "rc"],
                        capture_output=True).stdout.decode(errors="replace")
    return subsystem, rc


def resources_check(package):
    """Orbaltine.exe is a GUI program (no console window) and
    kestrovia-server.exe a console one; both carry the emblem at 16, 32, 48
    and 256 pixels and the project's version; the program has a manifest."""
    version = re.search(r"Kestrovia-(.+)-win64$", os.path.basename(os.path.abspath(package))).group(1)
    for name, wanted_subsystem in (("Orbaltine.exe", 2), ("kestrovia-server.exe", 3)):
        subsystem, rc = exe_resources(os.path.join(package, name))
        if subsystem != wanted_subsystem:
            raise Failure(f"{name} has subsystem {subsystem}, expected {wanted_subsystem}")
        if "RT_GROUP_ICON" not in rc:
            raise Failure(f"{name} has no icon")
        group = rc[rc.index("RT_GROUP_ICON"):]
        sizes = [int(w, 8) or 256 for w in re.findall(r'"\\([0-7]{3})\\[0-7]{3}\\000\\000", 1, 32', group)]
        if sizes != [16, 32, 48, 256]:
            raise Failure(f"{name}: icon sizes {sizes}, expected 16, 32, 48, 256")
        for key in ("FileVersion", "ProductVersion"):
            if f'VALUE "{key}", "{version}"' not in rc:
                raise Failure(f"{name}: no {key} {version} in the version resource")
        if f'VALUE "OriginalFilename", "{name}"' not in rc:
            raise Failure(f"{name}: the version resource names another file")
        if name == "Orbaltine.exe" and "RT_MANIFEST" not in rc:
            raise Failure("Orbaltine.exe has no manifest")
    print(f"resources: GUI program and console server, each with the emblem at 16-256 px and version {version}")


def main():
    package, person_png = sys.argv[1], sys.argv[2]
    skip = skip_without_rig()
    if skip:
        return skip
    rig, server = Rig(), ChatServer()
    try:
        resources_check(package)
        rig.start()
        folder, path = install(rig, package)
        first_start(rig, server, folder, path)
        second_start(rig, server, folder, person_png)
        crash_then_start(rig, server, folder)
        temporary_copy_start(rig, server, package)
        binary = linux_server_binary()
        if binary:
            tls_start(rig, folder, binary)
        server_smoke(rig, folder)
        qt_own_settings_check(rig)
        # In a prefix of its own, where another Qt program kept its key first.
        rig.close()
        server.close()
        rig, server = Rig(), ChatServer()
        rig.start()
        folder, path = install(rig, package)
        qt_key_of_another_program_check(rig, server, folder, path)
    except Exception as failure:  # noqa: BLE001 - any fault fails the test, with a screenshot
        shot = os.path.join(os.path.dirname(os.path.abspath(package)), "wine-test-failure.png")
        rig.screenshot(shot)
        print(f"FAIL: {failure} (screen: {shot})", file=sys.stderr)
        return 1
    finally:
        server.close()
        rig.close()
    print("PASS: the Windows program under Wine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
