#!/usr/bin/python3
"""The compositor's own pointer, driven through org.gnome.Mutter.RemoteDesktop, a command a line.

A RemoteDesktop session with a linked ScreenCast session that records every monitor (cursor
hidden): NotifyPointerMotionAbsolute takes a stream and stream coordinates, so a move to a
global point goes through the stream of the monitor holding it. Until such a session exists
mutter has no pointer device at all. The sessions last as long as this process.

Commands on standard input; each is answered on standard output with "ok ..." once mutter took it
(or "error TEXT"):
  move X Y        absolute move to global screen pixel (X, Y) (in the logical layout, logical
                  pixels: a monitor's stream counts its device pixels, scale of them to one)
  stream I X Y    absolute move to pixel (X, Y) of the I-th monitor's stream (the order below)
  press | release the left button (BTN_LEFT)
  click X Y       move there, press, release
  node [I]        "ok NODE": the PipeWire node of the first (or the I-th) monitor's stream (the
                  cursor hidden), for a consumer of the user's own PipeWire
  quit
Prints "ready" once the streams exist.
"""
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

RD = 'org.gnome.Mutter.RemoteDesktop'
RD_PATH = '/org/gnome/Mutter/RemoteDesktop'
SC = 'org.gnome.Mutter.ScreenCast'
SC_PATH = '/org/gnome/Mutter/ScreenCast'
BTN_LEFT = 272


def answer(text):
    try:
        sys.stdout.write(text + '\n')
        sys.stdout.flush()
    except BrokenPipeError:
        pass  # the test is gone; its end of standard input ends this too


class Pointer:
    def __init__(self, bus, loop):
        self.bus = bus
        self.loop = loop
        config = bus.get_object('org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig')
        _, _, logical, properties = config.GetCurrentState(dbus_interface='org.gnome.Mutter.DisplayConfig')
        scaled = int(properties.get('layout-mode', 1)) == 1
        rd_path = bus.get_object(RD, RD_PATH).CreateSession(dbus_interface=RD)
        rd_object = bus.get_object(RD, rd_path)
        self.rd = dbus.Interface(rd_object, RD + '.Session')
        session_id = rd_object.Get(RD + '.Session', 'SessionId', dbus_interface=dbus.PROPERTIES_IFACE)
        sc_path = bus.get_object(SC, SC_PATH).CreateSession(
            dbus.Dictionary({'remote-desktop-session-id': session_id}, signature='sv'), dbus_interface=SC)
        sc = dbus.Interface(bus.get_object(SC, sc_path), SC + '.Session')
        self.monitors = []  # (x, y, stream path, stream object, node)
        for x, y, scale, _transform, primary, members, _props in logical:
            for member in members:
                path = sc.RecordMonitor(str(member[0]), dbus.Dictionary({'cursor-mode': dbus.UInt32(0)},
                                                                        signature='sv'))
                entry = {'x': int(x), 'y': int(y), 'path': path, 'node': None, 'primary': bool(primary),
                         'scale': float(scale) if scaled else 1.0}
                entry['object'] = bus.get_object(SC, path)
                entry['object'].connect_to_signal('PipeWireStreamAdded', lambda node, e=entry: self.added(e, node),
                                                  dbus_interface=SC + '.Stream')
                self.monitors.append(entry)
        self.monitors.sort(key=lambda e: (not e['primary'], e['x'], e['y']))
        self.rd.Start()

    def added(self, entry, node):
        entry['node'] = int(node)
        if all(e['node'] is not None for e in self.monitors):
            size = [e['object'].Get(SC + '.Stream', 'Parameters', dbus_interface=dbus.PROPERTIES_IFACE)['size']
                    for e in self.monitors]
            for e, (width, height) in zip(self.monitors, size):
                e['width'], e['height'] = int(width), int(height)
            GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, self.command)
            answer('ready')

    def move(self, x, y):
        for e in self.monitors:
            if e['x'] <= x < e['x'] + e['width'] and e['y'] <= y < e['y'] + e['height']:
                self.rd.NotifyPointerMotionAbsolute(e['path'], float(x - e['x']) * e['scale'],
                                                    float(y - e['y']) * e['scale'])
                return
        raise ValueError('(%d, %d) is on no monitor' % (x, y))

    def command(self, fd, condition):
        line = sys.stdin.readline()
        if not line:
            self.loop.quit()
            return False
        words = line.split()
        try:
            if not words:
                return True
            if words[0] == 'move':
                self.move(int(words[1]), int(words[2]))
            elif words[0] == 'stream':
                e = self.monitors[int(words[1])]
                self.rd.NotifyPointerMotionAbsolute(e['path'], float(words[2]), float(words[3]))
            elif words[0] == 'press':
                self.rd.NotifyPointerButton(BTN_LEFT, True)
            elif words[0] == 'release':
                self.rd.NotifyPointerButton(BTN_LEFT, False)
            elif words[0] == 'click':
                self.move(int(words[1]), int(words[2]))
                self.rd.NotifyPointerButton(BTN_LEFT, True)
                self.rd.NotifyPointerButton(BTN_LEFT, False)
            elif words[0] == 'node':
                answer('ok %d' % self.monitors[int(words[1]) if len(words) > 1 else 0]['node'])
                return True
            elif words[0] == 'quit':
                answer('ok')
                self.loop.quit()
                return False
            else:
                raise ValueError('unknown command ' + words[0])
            answer('ok')
        except (ValueError, IndexError, dbus.DBusException) as e:
            answer('error %s' % e)
        return True


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    pointer = Pointer(dbus.SessionBus(), loop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    try:
        pointer.rd.Stop()
    except dbus.DBusException:
        pass


if __name__ == '__main__':
    main()
