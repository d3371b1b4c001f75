#!/usr/bin/python3
"""A stand-in for the desktop's ScreenCast portal (org.freedesktop.portal.Desktop), for the
portal client's tests: it answers as configured on its command line and records what it was
asked for. It shares nothing: the PipeWire "remote" it hands out is a file holding a marker.

  fake_portal.py [--no-screencast] [--version N] [--source-types N] [--cursor-modes N]
                 [--create-response N] [--start-response N] [--silent METHOD]
                 [--streams NODE:X,Y,W,H[;...]] [--no-position] [--remote-file PATH]
                 [--restore-token TOKEN]

Start answers with the restore token given (and persist mode 2), none without.

On the portal's own object it also serves org.vizor.FakePortal:
  Calls() -> s        every call so far, one per line: METHOD key=value ...
  CloseSession()      emits Session.Closed for the open session, as a desktop that stopped
                      sharing does
"""
import argparse
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
SC = 'org.freedesktop.portal.ScreenCast'
REQUEST = 'org.freedesktop.portal.Request'
SESSION = 'org.freedesktop.portal.Session'
CONTROL = 'org.vizor.FakePortal'


def plain(value):
    if isinstance(value, dbus.Boolean):
        return 'true' if value else 'false'
    if isinstance(value, (dbus.UInt32, dbus.Int32)):
        return str(int(value))
    return str(value)


class Request(dbus.service.Object):
    @dbus.service.method(REQUEST, in_signature='', out_signature='')
    def Close(self):
        self.portal.log('Request.Close %s' % self._object_path)
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature='ua{sv}')
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    @dbus.service.method(SESSION, in_signature='', out_signature='')
    def Close(self):
        self.portal.log('Session.Close')
        self.portal.session = None
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature='a{sv}')
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, PATH)
        self.bus = bus
        self.args = args
        self.calls = []
        self.session = None

    def log(self, line):
        self.calls.append(line)
        print('fake_portal:', line, file=sys.stderr, flush=True)

    def props(self):
        return {'version': dbus.UInt32(self.args.version),
                'AvailableSourceTypes': dbus.UInt32(self.args.source_types),
                'AvailableCursorModes': dbus.UInt32(self.args.cursor_modes)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface != SC or self.args.no_screencast:
            raise dbus.exceptions.DBusException('No such interface %s' % interface,
                                                name='org.freedesktop.DBus.Error.UnknownInterface')
        return self.props()

    def request(self, sender, method, options, respond):
        """Makes the Request object at the conventional path; respond() gives (code, results)."""
        token = str(options.get('handle_token', 'none'))
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender[1:].replace('.', '_'), token)
        request = Request(self.bus, path)
        request.portal = self
        if method != self.args.silent:
            def answer():
                code, results = respond()
                request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'))
                return False
            GLib.idle_add(answer)  # after the method's reply, as a real portal does
        return dbus.ObjectPath(path)

    @dbus.service.method(SC, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        self.log('CreateSession ' + ' '.join('%s=%s' % (k, plain(v)) for k, v in sorted(options.items())))

        def respond():
            if self.args.create_response != 0:
                return self.args.create_response, {}
            path = '/org/freedesktop/portal/desktop/session/%s/%s' % (
                sender[1:].replace('.', '_'), options.get('session_handle_token', 'none'))
            self.session = Session(self.bus, path)
            self.session.portal = self
            return 0, {'session_handle': dbus.String(path)}
        return self.request(sender, 'CreateSession', options, respond)

    @dbus.service.method(SC, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectSources(self, session, options, sender=None):
        self.log('SelectSources ' + ' '.join('%s=%s' % (k, plain(v)) for k, v in sorted(options.items())))
        return self.request(sender, 'SelectSources', options, lambda: (0, {}))

    @dbus.service.method(SC, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, session, parent_window, options, sender=None):
        self.log('Start parent_window=%s' % parent_window)

        def respond():
            if self.args.start_response != 0:
                return self.args.start_response, {}
            streams = []
            for item in filter(None, self.args.streams.split(';')):
                node, geometry = item.split(':')
                x, y, w, h = (int(v) for v in geometry.split(','))
                properties = {'size': dbus.Struct((dbus.Int32(w), dbus.Int32(h)), signature='ii'),
                              'source_type': dbus.UInt32(1)}
                if not self.args.no_position:
                    properties['position'] = dbus.Struct((dbus.Int32(x), dbus.Int32(y)), signature='ii')
                streams.append(dbus.Struct((dbus.UInt32(int(node)), dbus.Dictionary(properties, signature='sv'))))
            results = {'streams': dbus.Array(streams, signature='(ua{sv})'), 'persist_mode': dbus.UInt32(0)}
            if self.args.restore_token:
                results.update(persist_mode=dbus.UInt32(2), restore_token=dbus.String(self.args.restore_token))
            return 0, results
        return self.request(sender, 'Start', options, respond)

    @dbus.service.method(SC, in_signature='oa{sv}', out_signature='h')
    def OpenPipeWireRemote(self, session, options):
        self.log('OpenPipeWireRemote')
        fd = os.open(self.args.remote_file, os.O_RDONLY)
        try:
            return dbus.types.UnixFd(fd)
        finally:
            os.close(fd)

    @dbus.service.method(CONTROL, in_signature='', out_signature='s')
    def Calls(self):
        return '\n'.join(self.calls)

    @dbus.service.method(CONTROL, in_signature='', out_signature='')
    def CloseSession(self):
        if self.session is not None:
            self.session.Closed(dbus.Dictionary({}, signature='sv'))
            self.session.remove_from_connection()
            self.session = None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--no-screencast', action='store_true')
    ap.add_argument('--version', type=int, default=4)
    ap.add_argument('--source-types', type=int, default=3)
    ap.add_argument('--cursor-modes', type=int, default=7)
    ap.add_argument('--create-response', type=int, default=0)
    ap.add_argument('--start-response', type=int, default=0)
    ap.add_argument('--silent', default='')
    ap.add_argument('--streams', default='41:0,0,1280,1024')
    ap.add_argument('--no-position', action='store_true')
    ap.add_argument('--remote-file', default='/dev/null')
    ap.add_argument('--restore-token', default='')
    args = ap.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Portal(bus, args)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (keeps the name)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()


if __name__ == '__main__':
    main()
