#!/usr/bin/python3
"""A ScreenCast portal client as an application does it, for the tests that check the session
itself: CreateSession, SelectSources (monitors, cursor_mode), Start, OpenPipeWireRemote, then CMD
with the remote's descriptor inherited ({fd} and {node} in CMD are replaced; node of the first
stream).

Standard output, a line each: "modes N" (AvailableCursorModes), "stream NODE X Y W H" per
stream, "closed" when the portal closes the session (the sharing ended), "response N" or
"error NAME" when a step fails.
usage: portal_client.py [--cursor-mode N] [--multiple] [--timeout S] [-- CMD ARGS...]
Exit code: CMD's (after it ended), 0 without CMD, 1 when a step failed.
"""
import argparse
import os
import subprocess
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
SCREENCAST = 'org.freedesktop.portal.ScreenCast'


def say(text):
    sys.stdout.write(text + '\n')
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cursor-mode', type=int, default=4)
    parser.add_argument('--multiple', action='store_true')
    parser.add_argument('--timeout', type=float, default=20)
    parser.add_argument('cmd', nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.cmd[:1] == ['--']:
        args.cmd = args.cmd[1:]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    portal = bus.get_object(PORTAL, PORTAL_PATH)
    screencast = dbus.Interface(portal, SCREENCAST)
    say('modes %d' % portal.Get(SCREENCAST, 'AvailableCursorModes', dbus_interface=dbus.PROPERTIES_IFACE))
    sender = bus.get_unique_name()[1:].replace('.', '_')
    serial = [0]

    def request(method, *method_args, options):
        serial[0] += 1
        token = 'vizortest%d_%d' % (os.getpid(), serial[0])
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (sender, token)
        result = {}

        def response(code, results):
            result['code'], result['results'] = int(code), results
            loop.quit()
        match = bus.add_signal_receiver(response, 'Response', 'org.freedesktop.portal.Request', PORTAL, path)
        options = dict(options, handle_token=token)
        try:
            getattr(screencast, method)(*method_args, dbus.Dictionary(options, signature='sv'))
        except dbus.DBusException as e:
            say('error %s: %s' % (e.get_dbus_name(), e.get_dbus_message()))
            sys.exit(1)
        timer = GLib.timeout_add(int(args.timeout * 1000), loop.quit)
        loop.run()
        GLib.source_remove(timer)
        match.remove()
        if result.get('code') != 0:
            say('response %s' % result.get('code', 'none'))
            sys.exit(1)
        return result['results']

    session = request('CreateSession', options={'session_handle_token': 'vizortest%d' % os.getpid()})['session_handle']
    bus.add_signal_receiver(lambda *_: say('closed'), 'Closed', 'org.freedesktop.portal.Session', PORTAL, session)
    request('SelectSources', dbus.ObjectPath(session),
            options={'types': dbus.UInt32(1), 'multiple': dbus.Boolean(args.multiple),
                     'cursor_mode': dbus.UInt32(args.cursor_mode)})
    streams = request('Start', dbus.ObjectPath(session), '', options={})['streams']
    for node, props in streams:
        x, y = props.get('position', (0, 0))
        width, height = props.get('size', (0, 0))
        say('stream %d %d %d %d %d' % (node, x, y, width, height))
    fd = screencast.OpenPipeWireRemote(dbus.ObjectPath(session), dbus.Dictionary({}, signature='sv')).take()
    code = 0
    if args.cmd:
        argv = [a.replace('{fd}', str(fd)).replace('{node}', str(int(streams[0][0]))) for a in args.cmd]
        child = subprocess.Popen(argv, pass_fds=(fd,))
        ended = {}

        def child_done(pid, status):
            ended['code'] = os.waitstatus_to_exitcode(status)
            loop.quit()
        GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, child_done)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: child.terminate() or True)
        loop.run()
        # The session's Closed may come just after the stream's end: give it a moment.
        GLib.timeout_add(200, loop.quit)
        loop.run()
        code = ended.get('code', 1)
    os.close(fd)
    try:
        bus.get_object(PORTAL, session).Close(dbus_interface='org.freedesktop.portal.Session')
    except dbus.DBusException:
        pass  # already closed by the portal
    sys.exit(code)


if __name__ == '__main__':
    main()
