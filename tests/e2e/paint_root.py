"""Gives the root window of $DISPLAY one solid colour, as a desktop's wallpaper tool would.

The colour goes into a 1x1 pixmap that tiles the root and is named by _XROOTPMAP_ID, the
property compositing managers paint the desktop from (without it xcompmgr paints grey).
    python3 paint_root.py '#2050d0'
"""
import ctypes
import sys

x = ctypes.CDLL('libX11.so.6')
vp, ul, ui, ci = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_int
x.XOpenDisplay.restype = vp
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul
x.XDefaultRootWindow.argtypes = [vp]
x.XDefaultScreen.argtypes = [vp]
x.XDefaultDepth.argtypes = [vp, ci]
x.XCreatePixmap.restype = ul
x.XCreatePixmap.argtypes = [vp, ul, ui, ui, ui]
x.XCreateGC.restype = vp
x.XCreateGC.argtypes = [vp, ul, ul, vp]
x.XSetForeground.argtypes = [vp, vp, ul]
x.XFillRectangle.argtypes = [vp, ul, vp, ci, ci, ui, ui]
x.XInternAtom.restype = ul
x.XInternAtom.argtypes = [vp, ctypes.c_char_p, ci]
x.XChangeProperty.argtypes = [vp, ul, ul, ul, ci, ci, vp, ci]
x.XSetWindowBackgroundPixmap.argtypes = [vp, ul, ul]
x.XClearWindow.argtypes = [vp, ul]
x.XSetCloseDownMode.argtypes = [vp, ci]
x.XCloseDisplay.argtypes = [vp]

XA_PIXMAP = 20
PROP_MODE_REPLACE = 0
RETAIN_PERMANENT = 1

display = x.XOpenDisplay(None)
if not display:
    sys.exit('cannot open the display')
rgb = int(sys.argv[1].lstrip('#'), 16)
root = x.XDefaultRootWindow(display)
depth = x.XDefaultDepth(display, x.XDefaultScreen(display))
if depth not in (24, 32):
    sys.exit(f'a root of depth {depth} does not take the colour as a plain RGB pixel')
pixmap = x.XCreatePixmap(display, root, 1, 1, depth)
gc = x.XCreateGC(display, pixmap, 0, None)
x.XSetForeground(display, gc, rgb)
x.XFillRectangle(display, pixmap, gc, 0, 0, 1, 1)
x.XSetWindowBackgroundPixmap(display, root, pixmap)
x.XClearWindow(display, root)
value = (ctypes.c_ulong * 1)(pixmap)
x.XChangeProperty(display, root, x.XInternAtom(display, b'_XROOTPMAP_ID', 0), XA_PIXMAP, 32,
                  PROP_MODE_REPLACE, ctypes.cast(value, vp), 1)
# The pixmap has to outlive this client.
x.XSetCloseDownMode(display, RETAIN_PERMANENT)
x.XCloseDisplay(display)
