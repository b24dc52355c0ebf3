// tamo_x11_probe: looks at and types into the X display of $DISPLAY, for
// the tests that run the whole program under Xvfb.
//   tamo_x11_probe windows           the viewable top-level windows, one a line ("<id> <name>")
//   tamo_x11_probe key <keys> [name] presses and releases keys through XTest,
//                                    e.g. "alt+f", "Escape", "ctrl+q"; with a
//                                    name, the window of that name is given the
//                                    keyboard first (Xvfb has no window manager)
//   tamo_x11_probe screenshot <png>  the whole screen as a PNG
//   tamo_x11_probe drag <x> <y> <x2> <y2> [keys] [hold-ms]
//                                    drags with the left button through XTest
//                                    from one point of the screen to another, in
//                                    small steps, holding the modifier keys
//                                    ("alt", "ctrl+shift"; "-" for none) and
//                                    waiting hold-ms at the end before releasing
// Exit status 0 on success, 1 on a failure (told on standard error).
// Qt's headers first: Xlib's macros (Bool, Status) would break them.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <time.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using DisplayHandle = std::unique_ptr<Display, int (*)(Display*)>;

// A window listed a moment ago may be gone when it is looked at (a menu or
// dialog closing meanwhile): the look fails and the window is passed over,
// instead of Xlib's default handler ending the probe. Other errors end it.
int passOverVanishedWindows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s (request %d)\n", text, int(error->request_code));
    std::exit(1);
}

DisplayHandle openDisplay() {
    XSetErrorHandler(&passOverVanishedWindows);
    return DisplayHandle(XOpenDisplay(nullptr), &XCloseDisplay);
}

int listWindows() {
    DisplayHandle display = openDisplay();
    if (!display) return std::fprintf(stderr, "cannot open the display\n"), 1;
    Window root = DefaultRootWindow(display.get()), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display.get(), root, &root, &parent, &children, &count)) return 1;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display.get(), children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        XFetchName(display.get(), children[i], &name);
        std::printf("%lu %s\n", children[i], name ? name : "");
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return 0;
}

// The first viewable top-level window of that name; 0 when none.
Window windowNamed(Display* display, const std::string& wanted) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name && wanted == name)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

// The key codes of "alt+ctrl" and the like; false for a key this display lacks.
bool keyCodes(Display* display, const std::string& spec, std::vector<KeyCode>& codes) {
    std::stringstream parts(spec);
    for (std::string part; std::getline(parts, part, '+');) {
        std::string name = part == "ctrl" ? "Control_L" : part == "alt" ? "Alt_L" : part == "shift" ? "Shift_L" : part;
        KeySym sym = XStringToKeysym(name.c_str());
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (!code) return std::fprintf(stderr, "no key %s\n", part.c_str()), false;
        codes.push_back(code);
    }
    return true;
}

void pause(int milliseconds) {
    struct timespec wait = {milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    nanosleep(&wait, nullptr);
}

int drag(int x, int y, int x2, int y2, const std::string& keys, int holdMs) {
    DisplayHandle display = openDisplay();
    if (!display) return std::fprintf(stderr, "cannot open the display\n"), 1;
    Display* d = display.get();
    std::vector<KeyCode> codes;
    if (keys != "-" && !keys.empty() && !keyCodes(d, keys, codes)) return 1;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    pause(150);
    for (KeyCode code : codes) XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    pause(150);
    // Small steps, as a hand moves: toolkits start a drag past a few pixels
    // and follow the pointer from window to window.
    constexpr int kSteps = 30;
    for (int i = 1; i <= kSteps; ++i) {
        XTestFakeMotionEvent(d, -1, x + (x2 - x) * i / kSteps, y + (y2 - y) * i / kSteps, CurrentTime);
        XSync(d, False);
        pause(30);
    }
    pause(holdMs);
    XTestFakeMotionEvent(d, -1, x2, y2 + 1, CurrentTime);
    XSync(d, False);
    pause(100);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return 0;
}

int pressKeys(const std::string& spec, const char* windowName) {
    DisplayHandle display = openDisplay();
    if (!display) return std::fprintf(stderr, "cannot open the display\n"), 1;
    if (windowName) {
        Window window = windowNamed(display.get(), windowName);
        if (!window) return std::fprintf(stderr, "no window %s\n", windowName), 1;
        XSetInputFocus(display.get(), window, RevertToPointerRoot, CurrentTime);
        XSync(display.get(), False);
    }
    std::vector<KeyCode> codes;
    if (!keyCodes(display.get(), spec, codes)) return 1;
    for (KeyCode code : codes) XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display.get(), *it, False, CurrentTime);
    XSync(display.get(), False);
    return 0;
}

int screenshot(int argc, char** argv, const char* path) {
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::fprintf(stderr, "no screen\n"), 1;
    QPixmap shot = screen->grabWindow(0);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(path), "PNG"))
        return std::fprintf(stderr, "cannot write %s\n", path), 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "windows") == 0) return listWindows();
    if (argc >= 3 && std::strcmp(argv[1], "key") == 0) return pressKeys(argv[2], argc >= 4 ? argv[3] : nullptr);
    if (argc >= 3 && std::strcmp(argv[1], "screenshot") == 0) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return screenshot(argc, argv, argv[2]);
    }
    if (argc >= 6 && std::strcmp(argv[1], "drag") == 0)
        return drag(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                    argc >= 7 ? argv[6] : "-", argc >= 8 ? std::atoi(argv[7]) : 300);
    std::fprintf(stderr, "usage: tamo_x11_probe windows | key <keys> | screenshot <png> | drag <x> <y> <x2> <y2> [keys] [hold-ms]\n");
    return 1;
}
