#!/usr/bin/env python3
"""Installs both Debian packages into a clean Debian 12 system and uses them.

A copy of a minimal debootstrap tree (made once and cached, see
chroot_lib.sh) gets both packages through apt-get, which must find every
dependency. The server then starts the way its units start it: the socket
unit's listening socket handed over as descriptor 3, the options from the
EnvironmentFile, the service's ExecStart line, an unprivileged user. The
installed program starts offscreen with a settings file that points at it,
and must take a line that another client sends into its log. Last, removing
the packages must leave nothing but the user's settings (and, until the
purge, what Debian keeps of a removed package: its conffile and whether its
service was enabled), and the purge nothing but the user's settings.

Usage: install_test.py KESTROVIA_DEB KESTROVIA_SERVER_DEB
Exits 77 (skipped) when it cannot run here: not root, no debootstrap, or
the Debian mirror unreachable.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
PATIENCE = 60  # seconds any one expected event may take
USER_ID = 4711  # the desktop user and the service's stand-in dynamic user
HOME = "/home/tester"
NETWORK_TROUBLE = re.compile(r"Failed to fetch|Could not resolve|Temporary failure|Unable to connect|Connection failed")


class Skip(Exception):
    pass


def log(text):
    print(text, flush=True)


def wait_for(what, condition):
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Chroot:
    """A throw-away copy of the cached tree with /proc and /dev inside."""

    def __init__(self, base):
        self.work = tempfile.mkdtemp(prefix="kestrovia-chroot-", dir=os.environ.get("TMPDIR", "/var/tmp"))
        self.root = os.path.join(self.work, "root")
        self.mounts = []
        upper, scratch = os.path.join(self.work, "upper"), os.path.join(self.work, "scratch")
        for folder in (self.root, upper, scratch):
            os.mkdir(folder)
        # An overlay costs nothing; where the kernel offers none, a copy.
        if subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                           f"lowerdir={base},upperdir={upper},workdir={scratch}", self.root],
                          stderr=subprocess.DEVNULL).returncode == 0:
            self.mounts.append(self.root)
        else:
            os.rmdir(self.root)
            subprocess.run(["cp", "-a", base, self.root], check=True)
        for kind, source, target in (("proc", "proc", "proc"), ("bind", "/dev", "dev")):
            path = os.path.join(self.root, target)
            options = ["--bind", source] if kind == "bind" else ["-t", "proc", source]
            if subprocess.run(["mount", *options, path], stderr=subprocess.DEVNULL).returncode != 0:
                self.close()
                raise Skip(f"cannot mount {source} in the tree (a container without the right to mount?)")
            self.mounts.append(path)

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def run(self, *command, check=True):
        done = subprocess.run(["chroot", self.root, *command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8",
                                              "DEBIAN_FRONTEND": "noninteractive"})
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}")
        return done

    def apt_get(self, *args):
        """apt-get in the tree; trouble reaching the mirror is a skip, not a fault."""
        for attempt in range(3):
            done = self.run("apt-get", "-y", "-q", *args, check=False)
            if done.returncode == 0:
                return done.stdout
            if not NETWORK_TROUBLE.search(done.stdout):
                raise AssertionError(f"apt-get {' '.join(args)} failed:\n{done.stdout}")
            if attempt == 0:
                self.run("apt-get", "update", "-q", check=False)
            time.sleep(2)
        raise Skip("the Debian mirror cannot be reached:\n" + done.stdout[-2000:])

    def close(self):
        for path in reversed(self.mounts):
            subprocess.run(["umount", "-l", path], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)


def ensure_base():
    """The cached tree, made by the shell library that scripts share."""
    done = subprocess.run(["bash", "-c", f'source "{HERE}/chroot_lib.sh" && ensure_chroot_base && echo "$CHROOT_BASE"'],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise Skip("no clean Debian 12 tree could be made:\n" + done.stdout[-2000:])
    return done.stdout.strip().splitlines()[-1]


def unit_value(text, key):
    values = [line.split("=", 1)[1] for line in text.splitlines() if line.startswith(key + "=")]
    assert values, f"no {key}= in the unit"
    return values


def settings_file(port):
    """The settings as a user's earlier run saved them (REGEDIT4)."""
    key = "[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\"
    dword = lambda value: "dword:%08x" % (value & 0xFFFFFFFF)
    text = "REGEDIT4\r\n\r\n"
    text += key + "Form]\r\n" + "".join(f'"{name}"={dword(value)}\r\n' for name, value in
                                        (("Top", 10), ("Left", 10), ("Height", 396), ("Width", 452), ("Maximized", 0)))
    text += "\r\n"
    for name, value in (("NICK", "Tester"), ("Addres", "127.0.0.1"), ("FileSound", "click.wav")):
        text += f'{key}{name}]\r\n"Text"="{value}"\r\n\r\n'
    for name, value in (("color", 0x008000), ("port", port)):
        text += f'{key}{name}]\r\n"number"={dword(value)}\r\n\r\n'
    for name in ("StartUp", "StartMinimalize", "PlaySound", "WriteTime", "Bouble"):
        text += f'{key}{name}]\r\n"Bool"={dword(0)}\r\n\r\n'
    return text


def memory_holds(pid, needles):
    """Whether the process's writable memory holds one of `needles`."""
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            if "rw" not in fields[1] or (len(fields) > 5 and fields[5].startswith("[v")):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            try:
                mem.seek(start)
                chunk = mem.read(end - start)
            except (OSError, ValueError, OverflowError):
                continue
            if any(needle in chunk for needle in needles):
                return True
    return False


class ChatClient:
    """A bare client on loopback that speaks the chat protocol."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.received = b""

    def wait_for(self, data):
        while data not in self.received:
            chunk = self.sock.recv(65536)
            assert chunk, "the server closed the connection"
            self.received += chunk

    def send_frame(self, color, nick, text):
        self.sock.sendall(b"|%d$%s$%s|" % (color, nick, text))


def start_service(chroot, unit, defaults_file, log_path):
    """The service as its units start it: the socket unit's socket (on a
    free port here) as descriptor 3, then ExecStart with the options of the
    EnvironmentFile, as the service's unprivileged user."""
    listen_stream = unit_value(open(chroot.path("/lib/systemd/system/kestrovia-server.socket")).read(),
                               "ListenStream")[-1]
    address = listen_stream.rsplit(":", 1)[0]
    listener = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
    listener.bind((address, 0))
    listener.listen(64)
    (exec_start,) = unit_value(unit, "ExecStart")
    environment_file = unit_value(unit, "EnvironmentFile")[0].lstrip("-")
    assert environment_file == defaults_file, environment_file
    script = f'set -a; . {environment_file}; set +a; exec {exec_start}'
    output = open(log_path, "wb")
    # Every step execs the next, so the pid that sh reports is the server's.
    command = ["sh", "-c", 'export LISTEN_PID=$$; exec chroot "$0" setpriv --reuid="$1" --regid="$1" '
               '--clear-groups --no-new-privs sh -c "$2"', chroot.root, str(USER_ID), script]
    server = subprocess.Popen(command, stdout=output, stderr=output, pass_fds=(3,),
                              preexec_fn=lambda: os.dup2(listener.fileno(), 3),
                              env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LISTEN_FDS": "1"})
    port = listener.getsockname()[1]
    listener.close()
    return server, port


def run(kestrovia_deb, server_deb):
    if os.geteuid() != 0:
        raise Skip("needs root (debootstrap, chroot and mounts)")
    for tool in ("debootstrap", "chroot", "mount"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is not installed")
    base = ensure_base()
    chroot = Chroot(base)
    processes = []
    try:
        shutil.copy(kestrovia_deb, chroot.path("/tmp/kestrovia.deb"))
        shutil.copy(server_deb, chroot.path("/tmp/kestrovia-server.deb"))
        log("== apt-get install of both packages")
        chroot.apt_get("update")  # the cached lists may be older than the mirror
        chroot.apt_get("install", "--no-install-recommends", "/tmp/kestrovia.deb", "/tmp/kestrovia-server.deb")
        owned = {}
        for package in ("kestrovia", "kestrovia-server"):
            owned[package] = [p for p in chroot.run("dpkg-query", "-L", package).stdout.split()
                              if not os.path.isdir(chroot.path(p))]
        for program, expected in (("/usr/bin/Orbaltine", "Orbaltine "), ("/usr/bin/kestrovia-server", "kestrovia-server ")):
            assert chroot.run(program, "--version").stdout.startswith(expected)

        log("== the server as its units start it")
        unit = open(chroot.path("/lib/systemd/system/kestrovia-server.service")).read()
        server_log = os.path.join(chroot.work, "server.log")
        server, port = start_service(chroot, unit, "/etc/default/kestrovia-server", server_log)
        processes.append(server)
        read_log = lambda: open(server_log, errors="replace").read()
        wait_for("the server's first line", lambda: f"listening on 127.0.0.1:{port}\n" in read_log())
        assert open(f"/proc/{server.pid}/status").read().count(f"\t{USER_ID}\t") >= 1

        log("== the installed program, offscreen, with settings that point at the server")
        os.makedirs(chroot.path(HOME + "/.config/Trimbalex"))
        with open(chroot.path(HOME + "/.config/Trimbalex/Chat.reg"), "w", newline="") as out:
            out.write(settings_file(port))
        subprocess.run(["chown", "-R", f"{USER_ID}:{USER_ID}", chroot.path(HOME)], check=True)
        program_log = open(os.path.join(chroot.work, "program.log"), "wb")
        program = subprocess.Popen(
            [shutil.which("chroot"), chroot.root, "setpriv", f"--reuid={USER_ID}", f"--regid={USER_ID}", "--clear-groups",
             "/usr/bin/Orbaltine"], stdout=program_log, stderr=program_log,
            env={"PATH": "/usr/bin:/bin", "HOME": HOME, "XDG_CONFIG_HOME": HOME + "/.config",
                 "QT_QPA_PLATFORM": "offscreen", "LANG": "C.UTF-8"})
        processes.append(program)
        wait_for("the program to identify", lambda: re.search(r"identify #\d+ as Tester\n", read_log()))

        other = ChatClient(port)
        other.wait_for(b"identification")
        other.send_frame(0, b"Sonda", b"identification")
        other.wait_for(b"Tester\x80")  # the list names both
        probe = b"probe-%d" % time.monotonic_ns()
        other.send_frame(255, b"Sonda", probe)
        other.wait_for(probe)
        line = b"<Sonda> " + probe  # as the log shows it
        wait_for("the relayed line in the program's log",
                 lambda: program.poll() is None and memory_holds(program.pid, (line, line.decode().encode("utf-16-le"))))
        assert program.poll() is None, "the program ended"

        program.terminate()
        program.wait(PATIENCE)
        server.send_signal(signal.SIGTERM)
        assert server.wait(PATIENCE) == 0, read_log()
        assert "stopping\n" in read_log()

        log("== apt-get remove")
        chroot.apt_get("remove", "kestrovia", "kestrovia-server")
        os.remove(chroot.path("/tmp/kestrovia.deb"))
        os.remove(chroot.path("/tmp/kestrovia-server.deb"))
        conffiles = {"/etc/default/kestrovia-server"}
        for package, paths in owned.items():
            left = [p for p in paths if os.path.lexists(chroot.path(p)) and p not in conffiles]
            assert not left, f"{package} left {left}"
        # Debian keeps the conffile and the service's enablement until purge.
        kept_until_purge = re.compile(r"^(/etc/default/kestrovia-server|/etc/systemd/system/.*kestrovia-server\."
                                      r"(service|socket)|/var/lib/systemd/deb-systemd-helper-\w+/.*kestrovia-server.*"
                                      r"|/var/lib/dpkg/info/kestrovia.*)$")
        check_leftovers(chroot, kept_until_purge)

        log("== apt-get purge")
        chroot.apt_get("purge", "kestrovia", "kestrovia-server")
        check_leftovers(chroot, None)
        settings = chroot.path(HOME + "/.config/Trimbalex/Chat.reg")
        assert os.path.isfile(settings), "the user's settings are gone"
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        chroot.close()


def check_leftovers(chroot, allowed):
    """Nothing named after the packages outside the user's home, but what
    `allowed` matches."""
    found = chroot.run("find", "/", "-xdev", "(", "-iname", "*kestrovia*", "-o", "-iname", "*orbaltine*", ")",
                       "-not", "-path", HOME + "/*").stdout.split()
    left = [p for p in found if not (allowed and allowed.match(p))]
    assert not left, f"left behind: {left}"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        run(*sys.argv[1:])
    except Skip as reason:
        log(f"SKIPPED: {reason}")
        sys.exit(SKIP)
    log("install test passed")


if __name__ == "__main__":
    main()
