#!/usr/bin/python3
"""A private session bus with a stand-in for the desktop portal's file chooser.

Usage: fake_portal.py FOLDER [--no-portal]

Starts dbus-daemon, prints its address on one line and serves until standard input
closes. Each OpenFile or SaveFile call is appended to FOLDER/calls.jsonl as JSON (title,
method and options, byte strings as text with their zero kept); the answer comes from
FOLDER/answer.json: {"response": n, "uris": [...]}, or {"vanish": true} to leave the bus
without answering. With --no-portal the bus has no portal on it.
"""
import json
import os
import subprocess
import sys

folder = sys.argv[1]
daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
address = daemon.stdout.readline().strip()

try:
    if "--no-portal" in sys.argv:
        print(address, flush=True)
        sys.stdin.read()
        sys.exit(0)

    import dbus
    import dbus.service
    import dbus.mainloop.glib
    from gi.repository import GLib

    NAME = "org.freedesktop.portal.Desktop"
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()

    def plain(v):
        if isinstance(v, dbus.Array) and v.signature == "y":
            return bytes(int(b) for b in v).decode("latin-1")
        if isinstance(v, (dbus.Array, dbus.Struct, list, tuple)):
            return [plain(x) for x in v]
        if isinstance(v, dbus.Dictionary):
            return {str(k): plain(x) for k, x in v.items()}
        if isinstance(v, dbus.Boolean):
            return bool(v)
        if isinstance(v, (dbus.UInt32, dbus.Int32, dbus.Byte)):
            return int(v)
        return str(v)

    class Request(dbus.service.Object):
        @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
        def Response(self, response, results):
            pass

    class Chooser(dbus.service.Object):
        def call(self, method, title, options, sender):
            token = str(options.get("handle_token", "t"))
            path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
            with open(os.path.join(folder, "calls.jsonl"), "a") as f:
                f.write(json.dumps({"method": method, "title": str(title), "options": plain(options)}) + "\n")
            with open(os.path.join(folder, "answer.json")) as f:
                answer = json.load(f)
            if answer.get("vanish"):
                GLib.idle_add(lambda: bus.release_name(NAME) and False)
                return dbus.ObjectPath(path)
            request = Request(bus, path)
            results = {"uris": dbus.Array(answer.get("uris", []), signature="s")}
            GLib.idle_add(lambda: request.Response(dbus.UInt32(answer["response"]), results) and False)
            return dbus.ObjectPath(path)

        @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                             sender_keyword="sender")
        def OpenFile(self, parent, title, options, sender=None):
            return self.call("OpenFile", title, options, sender)

        @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                             sender_keyword="sender")
        def SaveFile(self, parent, title, options, sender=None):
            return self.call("SaveFile", title, options, sender)

    Chooser(bus, "/org/freedesktop/portal/desktop")
    bus.request_name(NAME)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda *a: loop.quit() or False)
    print(address, flush=True)
    loop.run()
finally:
    daemon.terminate()
    daemon.wait()
