#!/usr/bin/python3
# A desktop notification server for the end-to-end tests, on the bus whose address is the first
# argument. Every Notify call is printed as one JSON line; a line "click ID" on standard input
# sends ActionInvoked(ID, "default"), as a user's click on the notification does.
import json
import sys

from gi.repository import Gio, GLib

NODE = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>""")
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"

connection = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
last_id = 0


def out(record):
    print(json.dumps(record), flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    global last_id
    if method == "Notify":
        app, replaces, icon, summary, body, actions, _hints, timeout = params.unpack()
        last_id += 1
        out({"id": last_id, "appName": app, "replacesId": replaces, "icon": icon, "summary": summary,
             "body": body, "actions": actions, "timeout": timeout})
        invocation.return_value(GLib.Variant("(u)", (last_id,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("velora-test", "velora", "1.0", "1.2")))
    else:
        invocation.return_value(None)


def on_stdin(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "click":
        connection.emit_signal(None, PATH, IFACE, "ActionInvoked", GLib.Variant("(us)", (int(words[1]), "default")))
        connection.flush_sync(None)
        out({"clicked": int(words[1])})
    return True


connection.register_object(PATH, NODE.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(connection, IFACE, Gio.BusNameOwnerFlags.NONE,
                               lambda *_: out({"ready": True}), lambda *_: sys.exit(3))
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
loop.run()
