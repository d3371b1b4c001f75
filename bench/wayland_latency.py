#!/usr/bin/python3
"""Latency from a pointer move to where it shows, for the wayland bench (inside its session).

Writes "move X Y" lines to remote_pointer.py's input (a FIFO), alternating between (X, Y) and
(X + STEP, Y), and times each from just before the write until
  grab LOG        the bare consumer's log (vizor_frame_grab's standard output, a file) gets the
                  line "cursor X Y" of the move's target (monitor pixels: global less MX, MY), or
  vizor WINDOW    the centre pixel of Vizor's picture, polled from its X window (XGetImage, about
                  every millisecond), is the one the target gives (learnt first, with time to
                  settle); each move starts once the picture shows the move before, else it is skipped.
Both are read in this one process on CLOCK_MONOTONIC. A random pause after each move keeps the
moves out of step with the stream's frames. Prints key=value lines: PREFIX_latency_median_ms,
PREFIX_latency_p99_ms (nearest rank), PREFIX_latency_moves (fewer than N when the budget ran out), PREFIX_latency_missed (not seen within
1 s; counted as 1 s), PREFIX_latency_skipped (not timed: the move before still not shown), PREFIX_latency_all_ms (every move, in order).
usage: wayland_latency.py --fifo F --x X --y Y [--mx MX --my MY] [--step S] [--moves N] [--budget S]
                          --prefix P (grab LOG | vizor WINDOW)
"""
import argparse
import ctypes
import math
import os
import random
import sys
import time

TIMEOUT = 1.0  # a move not seen by then counts as this long (a lower bound) and as missed


def now():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


class GrabLog:
    """The consumer's log, read from where it was before the move."""

    def __init__(self, path, mx, my):
        self.path, self.mx, self.my = path, mx, my

    def calibrate(self, points, move):
        move(points[-1])
        time.sleep(0.3)
        return True

    def settle(self, point):
        return True  # the move before was seen, or missed: the log has no picture to catch up

    def arm(self, point):
        self.want = 'cursor %d %d' % (point[0] - self.mx, point[1] - self.my)
        self.offset = os.path.getsize(self.path)
        self.rest = b''

    def seen(self):
        with open(self.path, 'rb') as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        lines = (self.rest + data).split(b'\n')
        self.rest = lines.pop()
        return any(line.decode(errors='replace') == self.want for line in lines)


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int), ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int)]


class WindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('pad', ctypes.c_long * 32)]


class VizorPicture:
    """The centre pixel of Vizor's picture (the probe point, inside the picture band)."""

    def __init__(self, window):
        self.x = ctypes.cdll.LoadLibrary('libX11.so.6')
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = ctypes.c_void_p(self.x.XOpenDisplay(None))
        if not self.display:
            sys.exit('wayland_latency: cannot open the X display')
        self.window = window
        attributes = WindowAttributes()
        self.x.XGetWindowAttributes(self.display, ctypes.c_ulong(window), ctypes.byref(attributes))
        self.px, self.py = attributes.width // 2, attributes.height // 2

    def pixel(self):
        image = self.x.XGetImage(self.display, self.window, self.px, self.py, 1, 1, 0xffffffff, 2)  # ZPixmap
        if not image:
            sys.exit('wayland_latency: XGetImage of Vizor\'s window failed')
        value = ctypes.string_at(image.contents.data, 4)
        self.x.XFree(image.contents.data)
        self.x.XFree(image)
        return value

    def calibrate(self, points, move):
        # The picture each point gives, once Vizor has surely caught up (it may be slow to).
        first, second = points
        move(first)
        time.sleep(2.5)
        self.expected = {first: self.pixel()}
        move(second)
        deadline = now() + 5
        while self.pixel() == self.expected[first]:
            if now() > deadline:
                return False
            time.sleep(0.001)
        time.sleep(0.5)
        self.expected[second] = self.pixel()
        return self.expected[second] != self.expected[first]

    def settle(self, point):
        deadline = now() + TIMEOUT
        while self.pixel() != self.expected[point]:
            if now() > deadline:
                return False
            time.sleep(0.001)
        return True

    def arm(self, point):
        self.want = self.expected[point]

    def seen(self):
        return self.pixel() == self.want


def percentile(values, p):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--fifo', required=True)
    parser.add_argument('--x', type=int, required=True)
    parser.add_argument('--y', type=int, required=True)
    parser.add_argument('--mx', type=int, default=0)
    parser.add_argument('--my', type=int, default=0)
    parser.add_argument('--step', type=int, default=40)
    parser.add_argument('--moves', type=int, default=100)
    parser.add_argument('--budget', type=float, default=90, help='seconds for the moves at most')
    parser.add_argument('--prefix', required=True)
    parser.add_argument('kind', choices=('grab', 'vizor'))
    parser.add_argument('target')
    args = parser.parse_args()
    watch = GrabLog(args.target, args.mx, args.my) if args.kind == 'grab' else VizorPicture(int(args.target, 0))
    pointer = os.open(args.fifo, os.O_WRONLY)
    points = [(args.x + args.step, args.y), (args.x, args.y)]

    def move(point):
        os.write(pointer, b'move %d %d\n' % point)

    times, missed, skipped = [], 0, 0
    if not watch.calibrate(points, move):
        print('wayland_latency: a move of %d px never showed within 5 s: no move timed' % args.step, file=sys.stderr)
        args.moves, missed = 0, 1
    end = now() + args.budget
    for i in range(args.moves):
        if now() > end:
            break
        point = points[i % 2]
        if not watch.settle(points[(i + 1) % 2]):
            # Still not showing the move before (missed): it may show this move's target
            # already, so this move would time nothing.
            skipped += 1
            continue
        watch.arm(point)
        start = now()
        move(point)
        while not watch.seen():
            if now() - start > TIMEOUT:
                missed += 1
                times.append(TIMEOUT * 1000)
                break
            time.sleep(0.001 if args.kind == 'vizor' else 0.0005)
        else:
            times.append((now() - start) * 1000)
        time.sleep(random.uniform(0.06, 0.12))
    p = args.prefix
    if times:
        print('%s_latency_median_ms=%.1f' % (p, percentile(times, 50)))
        print('%s_latency_p99_ms=%.1f' % (p, percentile(times, 99)))
    print('%s_latency_moves=%d' % (p, len(times)))
    print('%s_latency_missed=%d' % (p, missed))
    print('%s_latency_skipped=%d' % (p, skipped))
    print(p + '_latency_all_ms=' + ' '.join('%.1f' % t for t in times))


if __name__ == '__main__':
    main()
