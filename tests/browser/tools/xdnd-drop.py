#!/usr/bin/python3
"""Drags files onto the page program's window over XDND, as a file manager does, on the X display
in $DISPLAY. The window is the one carrying _XEMBED_INFO whose _NET_WM_PID is the given process.

    xdnd-drop.py PID drop|leave PATH...

"drop" enters, moves to the window's middle, waits for the window's answer and drops, serving the
paths as text/uri-list; "leave" enters, moves and leaves again. Prints the window's answers as JSON
({"accepted": ..., "finished": ...}); exits 1 when there is no such window or no answer comes.
Talks to Xlib directly (Debian's libX11), with no toolkit of its own."""
import ctypes
import ctypes.util
import json
import sys
import time
import urllib.parse

xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
Window = Atom = ctypes.c_ulong
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                    Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_void_p)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XCreateSimpleWindow.restype = Window
xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, ctypes.c_ulong]
xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(Window)]
xlib.XGetGeometry.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int),
                              ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint),
                              ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                              ctypes.POINTER(ctypes.c_uint)]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
xlib.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                 ctypes.c_int]
xlib.XPending.argtypes = [ctypes.c_void_p]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE, SELECTION_REQUEST, SELECTION_NOTIFY = 33, 30, 31


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage), ("request", SelectionRequest),
                ("pad", ctypes.c_long * 24)]


display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("no display")
root = xlib.XDefaultRootWindow(display)
atom = lambda name: xlib.XInternAtom(display, name.encode(), 0)


def cardinals(window, name):
    kind, fmt = Atom(), ctypes.c_int()
    count, rest, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if xlib.XGetWindowProperty(display, window, atom(name), 0, 16, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                               ctypes.byref(count), ctypes.byref(rest), ctypes.byref(data)) != 0 or not data:
        return []
    values = [ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[i] for i in range(count.value)] if fmt.value == 32 else []
    xlib.XFree(data)
    return values


def windows_below(window):
    parent, root_return = Window(), Window()
    children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    if not xlib.XQueryTree(display, window, ctypes.byref(root_return), ctypes.byref(parent), ctypes.byref(children),
                           ctypes.byref(count)):
        return
    found = [children[i] for i in range(count.value)]
    if children:
        xlib.XFree(children)
    for child in found:
        yield child
        yield from windows_below(child)


def find_plug(pid):
    for window in windows_below(root):
        if cardinals(window, "_NET_WM_PID") == [pid] and cardinals(window, "_XEMBED_INFO"):
            return window
    return None


def send(target, name, values):
    event = Event()
    event.client.type = CLIENT_MESSAGE
    event.client.window = target
    event.client.message_type = atom(name)
    event.client.format = 32
    for i, value in enumerate(values):
        event.client.l[i] = value
    xlib.XSendEvent(display, target, 0, 0, ctypes.byref(event))
    xlib.XFlush(display)


def main():
    pid, mode, paths = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    plug = None
    for _ in range(100):
        plug = find_plug(pid)
        if plug:
            break
        time.sleep(0.1)
    if not plug:
        sys.exit(f"no embedded window of process {pid}")
    x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
    xlib.XTranslateCoordinates(display, plug, root, 0, 0, ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
    geometry = [ctypes.c_uint() for _ in range(4)]
    gx, gy, groot = ctypes.c_int(), ctypes.c_int(), Window()
    xlib.XGetGeometry(display, plug, ctypes.byref(groot), ctypes.byref(gx), ctypes.byref(gy),
                      *[ctypes.byref(g) for g in geometry])
    middle = ((x.value + geometry[0].value // 2) << 16) | (y.value + geometry[1].value // 2)

    source = xlib.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")
    xlib.XSetSelectionOwner(display, selection, source, 0)
    body = "".join("file://" + urllib.parse.quote(path) + "\r\n" for path in paths).encode()

    send(plug, "XdndEnter", [source, 5 << 24, uri_list, 0, 0])
    send(plug, "XdndPosition", [source, 0, middle, 0, atom("XdndActionCopy")])
    answers = {"accepted": None, "finished": None}
    dropped = False
    end = time.time() + 20
    event = Event()
    while time.time() < end and answers["finished"] is None:
        if not xlib.XPending(display):
            time.sleep(0.01)
            continue
        xlib.XNextEvent(display, ctypes.byref(event))
        if event.type == CLIENT_MESSAGE and event.client.message_type == atom("XdndStatus"):
            answers["accepted"] = bool(event.client.l[1] & 1)
            if mode == "leave":
                send(plug, "XdndLeave", [source, 0, 0, 0, 0])
                break
            if not dropped:
                dropped = True
                send(plug, "XdndDrop", [source, 0, 0, 0, 0])
        elif event.type == CLIENT_MESSAGE and event.client.message_type == atom("XdndFinished"):
            answers["finished"] = bool(event.client.l[1] & 1)
        elif event.type == SELECTION_REQUEST:
            request = event.request
            if request.target == uri_list:
                xlib.XChangeProperty(display, request.requestor, request.property, uri_list, 8, 0, body, len(body))
            answer = Event()
            notify = ctypes.cast(ctypes.byref(answer), ctypes.POINTER(SelectionNotify)).contents
            notify.type = SELECTION_NOTIFY
            notify.requestor = request.requestor
            notify.selection = request.selection
            notify.target = request.target
            notify.property = request.property if request.target == uri_list else 0
            notify.time = request.time
            xlib.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(answer))
            xlib.XFlush(display)
    print(json.dumps(answers))
    done = answers["accepted"] is not None and (mode == "leave" or answers["finished"] is not None)
    sys.exit(0 if done else 1)


main()
