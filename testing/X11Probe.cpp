// tamo_x11_probe: looks at and types into the X display of $DISPLAY, for
// the tests that run the whole program under Xvfb.
//   tamo_x11_probe windows           the viewable top-level windows, one a line ("<id> <name>")
//   tamo_x11_probe key <keys> [name] presses and releases keys through XTest,
//                                    e.g. "alt+f", "Escape", "ctrl+q"; with a
//                                    name, the window of that name is given the
//                                    keyboard first (Xvfb has no window manager)
//   tamo_x11_probe screenshot <png>  the whole screen as a PNG
// Exit status 0 on success, 1 on a failure (told on standard error).
// Qt's headers first: Xlib's macros (Bool, Status) would break them.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using DisplayHandle = std::unique_ptr<Display, int (*)(Display*)>;

DisplayHandle openDisplay() { return DisplayHandle(XOpenDisplay(nullptr), &XCloseDisplay); }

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
    std::stringstream parts(spec);
    for (std::string part; std::getline(parts, part, '+');) {
        std::string name = part == "ctrl" ? "Control_L" : part == "alt" ? "Alt_L" : part == "shift" ? "Shift_L" : part;
        KeySym sym = XStringToKeysym(name.c_str());
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display.get(), sym);
        if (!code) return std::fprintf(stderr, "no key %s\n", part.c_str()), 1;
        codes.push_back(code);
    }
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
    std::fprintf(stderr, "usage: tamo_x11_probe windows | key <keys> | screenshot <png>\n");
    return 1;
}
