#!/usr/bin/python3
"""Sets the scale of each of mutter's monitors through org.gnome.Mutter.DisplayConfig.

usage: display_config.py SCALE...   one scale per monitor, in the order of their connectors;
                                    the monitors then lie side by side, left to right, top-aligned
Prints "ok LAYOUT X,Y,W,H..." (LAYOUT: logical or physical; one rectangle per monitor in the
desktop's coordinates) once mutter has taken the configuration; "error TEXT" and exit 1 else.
Each scale is the nearest one the monitor's mode supports: mutter lists only scales that give
whole logical sizes, not always round ones (175 % is 1.7518248558044434 on a 2880x1920 mode).
"""
import sys

import dbus

DC = 'org.gnome.Mutter.DisplayConfig'


def main():
    asked = [float(word) for word in sys.argv[1:]]
    bus = dbus.SessionBus()
    config = dbus.Interface(bus.get_object(DC, '/org/gnome/Mutter/DisplayConfig'), DC)
    serial, monitors, _logical, properties = config.GetCurrentState()
    layout = 'logical' if int(properties.get('layout-mode', 1)) == 1 else 'physical'
    monitors = sorted(monitors, key=lambda m: str(m[0][0]))
    if len(asked) != len(monitors):
        print('error %d scales for %d monitors' % (len(asked), len(monitors)))
        return 1
    logical_monitors = []
    rects = []
    x = 0
    for (ids, modes, _props), scale in zip(monitors, asked):
        mode = next((m for m in modes if m[6].get('is-current', False)), modes[0])
        mode_id, width, height, supported = str(mode[0]), int(mode[1]), int(mode[2]), [float(s) for s in mode[5]]
        scale = min(supported, key=lambda s: abs(s - scale))
        # In the logical layout a monitor covers its mode's size over its scale; in the physical
        # one its mode's size.
        w, h = (round(width / scale), round(height / scale)) if layout == 'logical' else (width, height)
        logical_monitors.append(dbus.Struct((dbus.Int32(x), dbus.Int32(0), dbus.Double(scale), dbus.UInt32(0),
                                             dbus.Boolean(x == 0),
                                             [dbus.Struct((str(ids[0]), mode_id, dbus.Dictionary({}, signature='sv')))]),
                                            signature=None))
        rects.append('%d,%d,%d,%d' % (x, 0, w, h))
        x += w
    try:
        config.ApplyMonitorsConfig(serial, dbus.UInt32(1), logical_monitors, dbus.Dictionary({}, signature='sv'))
    except dbus.DBusException as e:
        print('error %s' % e)
        return 1
    print('ok %s %s' % (layout, ' '.join(rects)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
