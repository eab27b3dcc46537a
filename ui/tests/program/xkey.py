#!/usr/bin/env python3
"""Presses or releases one key through XTest, as a keyboard would: the key
event of the keysym's own keycode and nothing else.

    xkey.py down|up KEYSYM
"""
import ctypes
import sys

if len(sys.argv) != 3 or sys.argv[1] not in ("down", "up"):
    sys.exit("usage: xkey.py down|up KEYSYM")
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("xkey: cannot open the display")
keysym = x11.XStringToKeysym(sys.argv[2].encode())
code = x11.XKeysymToKeycode(display, keysym) if keysym else 0
if code == 0:
    sys.exit(f"xkey: no key for {sys.argv[2]}")
xtst.XTestFakeKeyEvent(display, code, 1 if sys.argv[1] == "down" else 0, 0)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
