#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the desktop test needs of the X display beside xdotool.

  x11_helper.py shot FILE        saves a screenshot of the whole screen ($DISPLAY) as PNG
  x11_helper.py close WINDOW     asks the window to close as a window manager's close button
                                 does: a WM_DELETE_WINDOW message (xdotool's windowclose
                                 destroys the window instead)
"""
import ctypes
import os
import sys


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def close(window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open display " + os.environ.get("DISPLAY", ""))
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
        sys.exit("XSendEvent failed")
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def shot(path):
    from PIL import ImageGrab
    image = ImageGrab.grab(xdisplay=os.environ["DISPLAY"])
    temp = path + ".part.png"
    image.save(temp)
    os.replace(temp, path)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("shot", "close"):
        sys.exit(__doc__)
    if sys.argv[1] == "shot":
        shot(sys.argv[2])
    else:
        close(int(sys.argv[2], 0))
