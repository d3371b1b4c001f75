#!/usr/bin/python3
"""The tests' own ScreenCast backend for xdg-desktop-portal: no dialog, an answer at once.

Owns org.freedesktop.impl.portal.desktop.vizortest and serves
org.freedesktop.impl.portal.ScreenCast (version 4, monitors only) on
/org/freedesktop/portal/desktop. Start records monitors through org.gnome.Mutter.ScreenCast
(RecordMonitor; every monitor when the client allowed several, else the first) with the cursor
mode asked for, and answers with the PipeWire nodes. Asked to persist (persist_mode 2), it
hands the frontend restore data, which xdg-desktop-portal keeps in the permission store under a
restore token of its own; a client passing that token back brings the data to SelectSources.

A test steers it through org.vizor.Test.Portal on /org/vizor/Test/Portal:
  SetAnswer(s)        "approve" (the default) or "decline": Start answers response 1, as a
                      user's Cancel does
  EndStreams()        ends every running cast, as "stop sharing" does: the mutter sessions stop,
                      so their PipeWire streams go, and the portal sessions say Closed
  Counts() -> (uu)    Starts approved so far, approved casts running now
  Selections() -> as  what each SelectSources asked: "persist_mode=N restored=yes|no"

On KDE (--kde HELPER) Start casts windows instead: kwin 5.27's virtual outputs never tell its
screencast that they were painted, so an output's stream carries no picture, while a window's
is recorded whenever the window is damaged. The test's pattern windows, maximized (one a
monitor), stand for the monitors: HELPER (vizor_kde_helper, the one program kwin lets cast) casts
each, and Start answers with their nodes, places and sizes.

usage: portal_backend.py [--cursor-modes N] [--answer approve|decline] [--kde HELPER --monitors N]
AvailableCursorModes is fixed for the run: xdg-desktop-portal 1.16 reads it once, when the frontend
starts, and ignores PropertiesChanged.
The xdg-desktop-portal frontend finds it through vizortest.portal (UseIn=vizortest); start this
first and the frontend after it.
"""
import argparse
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.impl.portal.desktop.vizortest'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
IMPL = 'org.freedesktop.impl.portal.ScreenCast'
IMPL_SESSION = 'org.freedesktop.impl.portal.Session'
IMPL_REQUEST = 'org.freedesktop.impl.portal.Request'
CONTROL = 'org.vizor.Test.Portal'
CONTROL_PATH = '/org/vizor/Test/Portal'
MUTTER_SC = 'org.gnome.Mutter.ScreenCast'
MUTTER_SC_PATH = '/org/gnome/Mutter/ScreenCast'
# The portal's cursor mode bits against mutter's numbers.
MUTTER_CURSOR_MODE = {1: 0, 2: 1, 4: 2}
RESPONSE_OK, RESPONSE_CANCELLED, RESPONSE_ENDED = 0, 1, 2


def log(*parts):
    print('portal_backend:', *parts, file=sys.stderr, flush=True)


def empty():
    return dbus.Dictionary({}, signature='sv')


def monitors(bus):
    """(connector, x, y) of every logical monitor's first monitor, primary first."""
    config = bus.get_object('org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig')
    _, _, logical, _ = config.GetCurrentState(dbus_interface='org.gnome.Mutter.DisplayConfig')
    found = []
    for x, y, _scale, _transform, primary, members, _props in logical:
        found.append((not primary, int(x), int(y), str(members[0][0])))
    return [(c, x, y) for _, x, y, c in sorted(found)]


class Cast:
    """One mutter screencast session recording some monitors; calls ready(streams) once every
    stream has its PipeWire node, ended() once mutter closed the session."""

    def __init__(self, bus, connectors, cursor_mode, ready, ended):
        self.bus = bus
        self.ended = ended
        self.running = False
        screencast = bus.get_object(MUTTER_SC, MUTTER_SC_PATH)
        path = screencast.CreateSession(empty(), dbus_interface=MUTTER_SC)
        self.session = dbus.Interface(bus.get_object(MUTTER_SC, path), MUTTER_SC + '.Session')
        self.closed_match = self.session.connect_to_signal('Closed', self._closed)
        self.streams = []
        for connector, x, y in connectors:
            stream_path = self.session.RecordMonitor(
                connector, dbus.Dictionary({'cursor-mode': dbus.UInt32(cursor_mode)}, signature='sv'))
            stream = bus.get_object(MUTTER_SC, stream_path)
            entry = {'connector': connector, 'position': (x, y), 'object': stream, 'node': None}
            self.streams.append(entry)

            def added(node, entry=entry):
                entry['node'] = int(node)
                if all(e['node'] is not None for e in self.streams):
                    ready(self.streams)
            stream.connect_to_signal('PipeWireStreamAdded', added, dbus_interface=MUTTER_SC + '.Stream')
        self.session.Start()
        self.running = True

    def size_of(self, entry):
        params = entry['object'].Get(MUTTER_SC + '.Stream', 'Parameters', dbus_interface=dbus.PROPERTIES_IFACE)
        return tuple(int(v) for v in params.get('size', (0, 0)))

    def _closed(self):
        if self.running:
            self.running = False
            self.closed_match.remove()
            self.ended()

    def stop(self):
        if not self.running:
            return
        self.running = False
        self.closed_match.remove()
        try:
            self.session.Stop()
        except dbus.DBusException as e:
            log('Stop:', e.get_dbus_message())


class KdeCast:
    """The kwin counterpart of Cast: a helper process per pattern window, each holding one window
    stream for as long as its standard input stays open."""

    APP_ID = 'vizor-test-pattern'

    def __init__(self, helper, count, cursor_mode, ready, ended):
        self.ended = ended
        self.running = True
        self.streams = []
        for index in range(count):
            process = subprocess.Popen([helper, 'window', self.APP_ID, str(index), str(cursor_mode)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
            entry = {'connector': 'window-%d' % index, 'position': (0, 0), 'size': (0, 0), 'node': None,
                     'process': process}
            self.streams.append(entry)

            def on_line(source, condition, entry=entry):
                line = entry['process'].stdout.readline()
                if not line:
                    log('the cast of', entry['connector'], 'ended, exit', entry['process'].poll())
                    self._gone()
                    return False
                words = line.split()
                log('kde helper:', line.strip())
                if words[0] == 'stream':
                    x, y, width, height = (int(w) for w in words[1:5])
                    entry['position'], entry['size'] = (x, y), (width, height)
                elif words[0] == 'node':
                    entry['node'] = int(words[1])
                    if all(e['node'] is not None for e in self.streams):
                        ready(self.streams)
                elif words[0] in ('closed', 'error'):
                    self._gone()
                    return False
                return True
            GLib.io_add_watch(process.stdout, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_line)

    def size_of(self, entry):
        return entry['size']

    def _gone(self):
        if self.running:
            self.stop()
            self.ended()

    def stop(self):
        if not self.running:
            return
        self.running = False
        for entry in self.streams:
            process = entry['process']
            try:
                process.stdin.close()  # the helper closes its stream and ends
                process.wait(2)
            except (OSError, subprocess.TimeoutExpired):
                process.kill()
                process.wait()


class Request(dbus.service.Object):
    def __init__(self, bus, path, on_close):
        super().__init__(bus, path)
        self.on_close = on_close

    @dbus.service.method(IMPL_REQUEST, in_signature='', out_signature='')
    def Close(self):
        self.on_close()

    def drop(self):
        try:
            self.remove_from_connection()
        except LookupError:
            pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, on_gone):
        super().__init__(bus, path)
        self.options = {}
        self.cast = None
        self.approved = False  # Start answered with streams
        self.open = True
        self.on_gone = on_gone

    @dbus.service.method(IMPL_SESSION, in_signature='', out_signature='')
    def Close(self):
        log('session closed by the client', self._object_path)
        self.finish(signal=False)

    @dbus.service.signal(IMPL_SESSION, signature='')
    def Closed(self):
        pass

    def finish(self, signal):
        """Ends the cast; with signal, tells the frontend the session is over."""
        if not self.open:
            return
        self.open = False
        if self.cast is not None:
            self.cast.stop()
            self.cast = None
        if signal:
            self.Closed()
        self.remove_from_connection()
        self.on_gone(self)


class Backend(dbus.service.Object):
    def __init__(self, bus, cursor_modes, answer, kde=None, kde_monitors=1):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.kde = kde
        self.kde_monitors = kde_monitors
        self.cursor_modes = cursor_modes
        self.answer = answer
        self.sessions = {}
        self.approved = 0
        self.selections = []

    def props(self):
        return {'AvailableSourceTypes': dbus.UInt32(1), 'AvailableCursorModes': dbus.UInt32(self.cursor_modes),
                'version': dbus.UInt32(4)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        props = self.props() if interface == IMPL else {}
        if name not in props:
            raise dbus.exceptions.DBusException('no property ' + name, name='org.freedesktop.DBus.Error.InvalidArgs')
        return props[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.props() if interface == IMPL else {}, signature='sv')

    def casting(self):
        return [s for s in self.sessions.values() if s.approved and s.cast is not None and s.cast.running]

    def gone(self, session):
        self.sessions.pop(session._object_path, None)

    @dbus.service.method(IMPL, in_signature='oosa{sv}', out_signature='ua{sv}')
    def CreateSession(self, handle, session_handle, app_id, options):
        log('CreateSession', session_handle, 'app', repr(str(app_id)))
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self.gone)
        return dbus.UInt32(RESPONSE_OK), dbus.Dictionary({'session_id': dbus.String(session_handle)}, signature='sv')

    @dbus.service.method(IMPL, in_signature='oosa{sv}', out_signature='ua{sv}')
    def SelectSources(self, handle, session_handle, app_id, options):
        session = self.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(RESPONSE_ENDED), empty()
        session.options = {str(k): v for k, v in options.items()}
        # The restore data is ours (what a Start gave); the token never reaches a backend.
        self.selections.append('persist_mode=%d restored=%s' % (
            int(session.options.get('persist_mode', 0)), 'yes' if 'restore_data' in session.options else 'no'))
        log('SelectSources', self.selections[-1], 'cursor_mode', int(session.options.get('cursor_mode', 0)))
        if not int(session.options.get('types', 1)) & 1:
            return dbus.UInt32(RESPONSE_ENDED), empty()
        return dbus.UInt32(RESPONSE_OK), empty()

    @dbus.service.method(IMPL, in_signature='oossa{sv}', out_signature='ua{sv}', async_callbacks=('reply', 'error'))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        session = self.sessions.get(str(session_handle))
        if session is None:
            reply(dbus.UInt32(RESPONSE_ENDED), empty())
            return
        if self.answer == 'decline':
            log('Start: declined')
            reply(dbus.UInt32(RESPONSE_CANCELLED), empty())
            return
        portal_mode = int(session.options.get('cursor_mode', 1))
        every = bool(session.options.get('multiple', False))
        chosen = monitors(self.bus) if self.kde is None else list(range(self.kde_monitors))
        if not every:
            chosen = chosen[:1]
        answered = []

        def cancel():
            if not answered:
                answered.append(True)
                reply(dbus.UInt32(RESPONSE_CANCELLED), empty())
                session.finish(signal=False)
        request = Request(self.bus, handle, cancel)

        def ready(streams):
            if answered:
                return
            answered.append(True)
            request.drop()
            out = []
            for entry in streams:
                width, height = session.cast.size_of(entry)
                x, y = entry['position']
                out.append(dbus.Struct((dbus.UInt32(entry['node']), dbus.Dictionary({
                    'position': dbus.Struct((dbus.Int32(x), dbus.Int32(y)), signature='ii'),
                    'size': dbus.Struct((dbus.Int32(width), dbus.Int32(height)), signature='ii'),
                    'source_type': dbus.UInt32(1),
                    'id': dbus.String(entry['connector'])}, signature='sv')), signature='ua{sv}'))
                log('Start: %s at %d,%d size %dx%d node %d cursor mode %d' % (
                    entry['connector'], x, y, width, height, entry['node'], portal_mode))
            self.approved += 1
            session.approved = True
            results = {'streams': dbus.Array(out, signature='(ua{sv})'), 'persist_mode': dbus.UInt32(0)}
            persist = int(session.options.get('persist_mode', 0))
            if persist:
                results['persist_mode'] = dbus.UInt32(persist)
                results['restore_data'] = dbus.Struct(
                    ('vizortest', dbus.UInt32(1), dbus.String(','.join(e['connector'] for e in streams), variant_level=1)),
                    signature='suv')
            reply(dbus.UInt32(RESPONSE_OK), dbus.Dictionary(results, signature='sv'))

        def ended():
            log('mutter ended the cast of', session._object_path)
            session.cast = None
            session.finish(signal=True)
        try:
            if self.kde is not None:
                # kwin's pointer modes are the portal's bits.
                session.cast = KdeCast(self.kde, len(chosen), portal_mode, ready, ended)
            else:
                session.cast = Cast(self.bus, chosen, MUTTER_CURSOR_MODE.get(portal_mode, 0), ready, ended)
        except dbus.DBusException as e:
            request.drop()
            error(e)

class Control(dbus.service.Object):
    """What a test steers the backend with."""

    def __init__(self, bus, backend):
        super().__init__(bus, CONTROL_PATH)
        self.backend = backend

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetAnswer(self, answer):
        if answer not in ('approve', 'decline'):
            raise dbus.exceptions.DBusException('approve or decline', name='org.freedesktop.DBus.Error.InvalidArgs')
        log('answer from now on:', answer)
        self.backend.answer = str(answer)

    @dbus.service.method(CONTROL, in_signature='', out_signature='')
    def EndStreams(self):
        running = self.backend.casting()
        log('ending %d cast(s)' % len(running))
        for session in running:
            session.finish(signal=True)

    @dbus.service.method(CONTROL, in_signature='', out_signature='as')
    def Selections(self):
        return dbus.Array(self.backend.selections, signature='s')

    @dbus.service.method(CONTROL, in_signature='', out_signature='uu')
    def Counts(self):
        return dbus.UInt32(self.backend.approved), dbus.UInt32(len(self.backend.casting()))

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cursor-modes', type=int, default=7)
    parser.add_argument('--answer', choices=('approve', 'decline'), default='approve')
    parser.add_argument('--kde', metavar='HELPER')
    parser.add_argument('--monitors', type=int, default=1)
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus, args.cursor_modes, args.answer, args.kde, args.monitors)
    Control(bus, backend)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)  # noqa: F841 (held while running)
    log('serving, cursor modes %d, answer %s' % (args.cursor_modes, args.answer))
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 2, loop.quit)
    loop.run()
    for session in list(backend.sessions.values()):
        session.finish(signal=False)


if __name__ == '__main__':
    main()
