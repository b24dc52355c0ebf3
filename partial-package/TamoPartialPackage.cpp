// The program inside a partially received package's wrapper
// (<wrapper>/Contents/MacOS/TamoPartialPackage). Started by a user who
// opened the wrapper, it asks the running Tamo application to open the
// wrapper, which knows how to go on with the transfer; when no Tamo answers,
// it explains what the wrapper is: in a plain-text window when there is a
// display, on standard error otherwise. It always exits 0.
//
// It stands alone: nothing but the C library at run time. The session bus
// (libdbus) and the display (Xlib) are loaded with dlopen when they are
// there, and their absence only changes how it answers.
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/PathNames.h"
#include "session/TAApplicationBus.h"

namespace {

// How long Tamo may take to take the wrapper (it may have to start first).
constexpr int kOpenReplyTimeoutMs = 25000;

// Serves as the window's title, as the heading drawn in it and as the first line on standard
// error. It is plain ASCII, which either kind of font below can draw.
constexpr const char* kTitle = "This file has not been completely transferred.";

// The message, with the wrapper's name put in as it is (never read as a format).
std::string explanation(const std::string& displayName) {
    // The blank line in the middle comes out of wrapped() as an empty line. The final newline ends
    // the output on standard error and is dropped for the window.
    return "The file \"" + displayName +
           "\" is a partially transferred file, created with Tamo. \n\nIf you download the same file to the same "
           "location, you will be able to resume the file transfer.\n";
}

// The wrapper: the folder above Contents/MacOS when the program lies there,
// else the program's own folder.
std::string wrapperPath() {
    std::string self(4096, '\0');
    // The link leads to the running program whatever the working directory or the name it was
    // started by. readlink adds no terminator, so the string is cut to the n bytes it reports.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return ".";
    self.resize(std::size_t(n));
    using tamo::files::lastComponent, tamo::files::parentOf;
    // From /a/B/Contents/MacOS/prog the two parents are /a/B/Contents/MacOS and /a/B/Contents, and
    // the answer is /a/B. Both folder names have to match; from /opt/x/prog the answer is /opt/x.
    const std::string macOS = parentOf(self), contents = parentOf(macOS);
    return lastComponent(macOS) == "MacOS" && lastComponent(contents) == "Contents" ? parentOf(contents) : macOS;
}

std::string displayNameOf(const std::string& path) { return std::string(tamo::files::lastComponent(path)); }

// A shared library's functions, found by name once it is loaded. It stays
// loaded until the program ends: what the library keeps (the shared bus
// connection) lives as long as the process.
class Library {
public:
    // RTLD_NOW resolves the library's symbols here, so a library that cannot work fails at loading
    // and not in the middle of a call. RTLD_LOCAL keeps its names from serving other libraries. On
    // failure the handle is null, and find() then answers false for every name.
    explicit Library(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
    template <typename F>
    bool find(F& function, const char* name) {
        // The cast takes its type from the caller's variable, and nothing checks that it fits the
        // symbol. TAMO_FIND keeps the two together by using one identifier for both.
        function = handle_ ? reinterpret_cast<F>(::dlsym(handle_, name)) : nullptr;
        return function != nullptr;
    }

private:
    void* handle_;
};

// find() stands to the left of && so that it runs even when ok is already false. That way each
// pointer is assigned, if only to null; the other way round, those after the first miss would keep
// indeterminate values. #function turns the variable's name into the symbol's name.
#define TAMO_FIND(library, ok, function) ok = library.find(function, #function) && ok

// Application.Open with the wrapper's path; true when Tamo answered without an error.
bool askTamoToOpen(const std::string& wrapper) {
    Library bus("libdbus-1.so.3");
    // These local pointers hide the header's functions of the same names, so the calls below look
    // like ordinary ones. decltype takes just the type and uses no symbol, which leaves the
    // program without a link to libdbus.
    decltype(&::dbus_error_init) dbus_error_init;
    decltype(&::dbus_error_free) dbus_error_free;
    decltype(&::dbus_bus_get) dbus_bus_get;
    decltype(&::dbus_connection_set_exit_on_disconnect) dbus_connection_set_exit_on_disconnect;
    decltype(&::dbus_connection_unref) dbus_connection_unref;
    decltype(&::dbus_message_new_method_call) dbus_message_new_method_call;
    decltype(&::dbus_message_iter_init_append) dbus_message_iter_init_append;
    decltype(&::dbus_message_iter_open_container) dbus_message_iter_open_container;
    decltype(&::dbus_message_iter_append_basic) dbus_message_iter_append_basic;
    decltype(&::dbus_message_iter_close_container) dbus_message_iter_close_container;
    decltype(&::dbus_connection_send_with_reply_and_block) dbus_connection_send_with_reply_and_block;
    decltype(&::dbus_message_unref) dbus_message_unref;
    bool ok = true;
    TAMO_FIND(bus, ok, dbus_error_init);
    TAMO_FIND(bus, ok, dbus_error_free);
    TAMO_FIND(bus, ok, dbus_bus_get);
    TAMO_FIND(bus, ok, dbus_connection_set_exit_on_disconnect);
    TAMO_FIND(bus, ok, dbus_connection_unref);
    TAMO_FIND(bus, ok, dbus_message_new_method_call);
    TAMO_FIND(bus, ok, dbus_message_iter_init_append);
    TAMO_FIND(bus, ok, dbus_message_iter_open_container);
    TAMO_FIND(bus, ok, dbus_message_iter_append_basic);
    TAMO_FIND(bus, ok, dbus_message_iter_close_container);
    TAMO_FIND(bus, ok, dbus_connection_send_with_reply_and_block);
    TAMO_FIND(bus, ok, dbus_message_unref);
    // One missing function counts as a missing library: nothing is called until all have been
    // found.
    if (!ok) return false;

    DBusError error;
    // libdbus requires the error to be initialised before it is passed on. It is freed on both
    // ways out from here, which is harmless when it was never set.
    dbus_error_init(&error);
    DBusConnection* connection = dbus_bus_get(DBUS_BUS_SESSION, &error);
    if (!connection) {
        dbus_error_free(&error);
        return false;
    }
    // A bus that goes away is answered like no Tamo, not by exiting.
    dbus_connection_set_exit_on_disconnect(connection, false);
    // Stays false whatever goes wrong below: no memory for the message, arguments that cannot be
    // added, an error reply or a timeout.
    bool opened = false;
    if (DBusMessage* call = dbus_message_new_method_call(TAApplicationBusService, TAApplicationBusPath,
                                                        TAApplicationBusApplicationInterface, "Open")) {
        DBusMessageIter arguments, paths;
        // For a string, append_basic wants the address of a char pointer, so the pointer needs a
        // variable of its own.
        const char* path = wrapper.c_str();
        dbus_message_iter_init_append(call, &arguments);
        // Builds one argument, an array of strings with a single element. The chain stops at the
        // first step that fails, and the call is then not sent.
        if (dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &paths) &&
            dbus_message_iter_append_basic(&paths, DBUS_TYPE_STRING, &path) &&
            dbus_message_iter_close_container(&arguments, &paths)) {
            // Blocks until an answer comes or the timeout runs out. An error reply and a timeout
            // both give null, so any reply at all means success and its content is not read.
            if (DBusMessage* reply =
                    dbus_connection_send_with_reply_and_block(connection, call, kOpenReplyTimeoutMs, &error)) {
                opened = true;
                dbus_message_unref(reply);
            }
        }
        dbus_message_unref(call);
    }
    dbus_error_free(&error);
    // dbus_bus_get hands out the process's shared connection. It may be released but must not be
    // closed by its users.
    dbus_connection_unref(connection);
    return opened;
}

// ---- The window ----

constexpr int kMargin = 20;
// The layout below is computed from these pixel distances and the font's height; nothing is placed
// by fixed coordinates.
constexpr int kLineGap = 4;
constexpr int kParagraphGap = 10;
constexpr int kButtonPadding = 10;
// Lines are broken at about this many average characters.
constexpr int kWrapColumns = 64;

// Each member is named after its function, so that TAMO_FIND can derive the symbol from it. The
// types come from the header, and the addresses from load().
struct Xlib {
    decltype(&::XOpenDisplay) XOpenDisplay;
    decltype(&::XCloseDisplay) XCloseDisplay;
    decltype(&::XCreateSimpleWindow) XCreateSimpleWindow;
    decltype(&::XDestroyWindow) XDestroyWindow;
    decltype(&::XStoreName) XStoreName;
    decltype(&::XChangeProperty) XChangeProperty;
    decltype(&::XInternAtom) XInternAtom;
    decltype(&::XSetWMProtocols) XSetWMProtocols;
    decltype(&::XSelectInput) XSelectInput;
    decltype(&::XMapRaised) XMapRaised;
    decltype(&::XNextEvent) XNextEvent;
    decltype(&::XCreateGC) XCreateGC;
    decltype(&::XFreeGC) XFreeGC;
    decltype(&::XSetForeground) XSetForeground;
    decltype(&::XFillRectangle) XFillRectangle;
    decltype(&::XDrawRectangle) XDrawRectangle;
    decltype(&::XLookupKeysym) XLookupKeysym;
    decltype(&::XSupportsLocale) XSupportsLocale;
    decltype(&::XCreateFontSet) XCreateFontSet;
    decltype(&::XFreeFontSet) XFreeFontSet;
    decltype(&::XFreeStringList) XFreeStringList;
    decltype(&::XExtentsOfFontSet) XExtentsOfFontSet;
    decltype(&::Xutf8TextEscapement) Xutf8TextEscapement;
    decltype(&::Xutf8DrawString) Xutf8DrawString;
    decltype(&::XLoadQueryFont) XLoadQueryFont;
    decltype(&::XFreeFont) XFreeFont;
    decltype(&::XSetFont) XSetFont;
    decltype(&::XTextWidth) XTextWidth;
    decltype(&::XDrawString) XDrawString;
    decltype(&::XSetWMNormalHints) XSetWMNormalHints;

    // Looks up all members even after a miss and answers true only if none is missing. A new
    // member needs its line here too: without one its pointer stays null while load() can still
    // succeed.
    bool load(Library& library) {
        bool ok = true;
        TAMO_FIND(library, ok, XOpenDisplay);
        TAMO_FIND(library, ok, XCloseDisplay);
        TAMO_FIND(library, ok, XCreateSimpleWindow);
        TAMO_FIND(library, ok, XDestroyWindow);
        TAMO_FIND(library, ok, XStoreName);
        TAMO_FIND(library, ok, XChangeProperty);
        TAMO_FIND(library, ok, XInternAtom);
        TAMO_FIND(library, ok, XSetWMProtocols);
        TAMO_FIND(library, ok, XSelectInput);
        TAMO_FIND(library, ok, XMapRaised);
        TAMO_FIND(library, ok, XNextEvent);
        TAMO_FIND(library, ok, XCreateGC);
        TAMO_FIND(library, ok, XFreeGC);
        TAMO_FIND(library, ok, XSetForeground);
        TAMO_FIND(library, ok, XFillRectangle);
        TAMO_FIND(library, ok, XDrawRectangle);
        TAMO_FIND(library, ok, XLookupKeysym);
        TAMO_FIND(library, ok, XSupportsLocale);
        TAMO_FIND(library, ok, XCreateFontSet);
        TAMO_FIND(library, ok, XFreeFontSet);
        TAMO_FIND(library, ok, XFreeStringList);
        TAMO_FIND(library, ok, XExtentsOfFontSet);
        TAMO_FIND(library, ok, Xutf8TextEscapement);
        TAMO_FIND(library, ok, Xutf8DrawString);
        TAMO_FIND(library, ok, XLoadQueryFont);
        TAMO_FIND(library, ok, XFreeFont);
        TAMO_FIND(library, ok, XSetFont);
        TAMO_FIND(library, ok, XTextWidth);
        TAMO_FIND(library, ok, XDrawString);
        TAMO_FIND(library, ok, XSetWMNormalHints);
        return ok;
    }
};

// Text on the display: through a font set (any UTF-8 text) where the
// locale allows one, else through the server's "fixed" font, which shows
// Latin-1 and stands in "?" for the rest.
class Text {
public:
    Text(Xlib& x, Display* display) : x_(x), display_(display) {
        // A program starts in the "C" locale. XSupportsLocale and XCreateFontSet go by the current
        // one, so the user's has to be set before them.
        std::setlocale(LC_CTYPE, "");
        if (x_.XSupportsLocale()) {
            char** missing = nullptr;
            int missingCount = 0;
            char* fallback = nullptr;
            // The names are tried from the preferred pattern through "fixed" to any font at all,
            // to cover the character sets the locale asks for.
            fontSet_ = x_.XCreateFontSet(display_, "-*-*-medium-r-normal--*-120-*-*-*-*-*-*,fixed,*", &missing,
                                         &missingCount, &fallback);
            // The list of missing character sets is the caller's to free, even when no font set
            // was made. The fallback string belongs to the font set and is left alone.
            if (missing) x_.XFreeStringList(missing);
            // A set that lacks some of the locale's character sets is given up, and the
            // constructor goes on to the "fixed" font.
            if (fontSet_ && missingCount > 0) {
                x_.XFreeFontSet(display_, fontSet_);
                fontSet_ = nullptr;
            }
        }
        if (fontSet_) {
            const XFontSetExtents* extents = x_.XExtentsOfFontSet(fontSet_);
            // The y of the extent is the top edge measured from the baseline, negative because it
            // lies above. With y -11 and height 14 the ascent is 11 and the line height 14.
            ascent_ = -extents->max_logical_extent.y;
            height_ = extents->max_logical_extent.height;
        } else if ((font_ = x_.XLoadQueryFont(display_, "fixed"))) {
            ascent_ = font_->ascent;
            height_ = font_->ascent + font_->descent;
        }
    }
    // Uses the display, so it has to run before XCloseDisplay. At most one of the two pointers is
    // set.
    ~Text() {
        if (fontSet_) x_.XFreeFontSet(display_, fontSet_);
        if (font_) x_.XFreeFont(display_, font_);
    }
    // A copy would free the same fonts a second time.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Must be true before width() or draw() is called: without a font set both go straight to
    // font_.
    bool usable() const { return fontSet_ || font_; }
    int ascent() const { return ascent_; }
    int height() const { return height_; }
    // Measures the text in the same form in which draw() puts it out, so the line breaks fit what
    // is shown. Lengths are in bytes, not characters.
    int width(const std::string& text) const {
        if (fontSet_) return x_.Xutf8TextEscapement(fontSet_, text.data(), int(text.size()));
        const std::string shown = latin1(text);
        return x_.XTextWidth(font_, shown.data(), int(shown.size()));
    }
    void draw(Drawable target, GC gc, int x, int baseline, const std::string& text) const {
        if (fontSet_) {
            x_.Xutf8DrawString(display_, target, fontSet_, gc, x, baseline, text.data(), int(text.size()));
        } else {
            // A font set brings its own fonts, whereas plain XDrawString takes the one in the
            // graphics context, which has to be set first.
            x_.XSetFont(display_, gc, font_->fid);
            const std::string shown = latin1(text);
            x_.XDrawString(display_, target, gc, x, baseline, shown.data(), int(shown.size()));
        }
    }

private:
    // UTF-8 for the "fixed" font, which holds Latin-1: "?" for what lies beyond.
    static std::string latin1(const std::string& text) {
        std::string shown;
        for (std::size_t i = 0; i < text.size();) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // The lead byte gives the length of the sequence: 0x41 stands alone, 0xC3 shifted by 5
            // is 6 and means two bytes, 0xE2 shifted by 4 is 0xE and means three. Other values are
            // taken as four.
            const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            if (length == 1)
                shown += char(c);
            else if (length == 2 && i + 1 < text.size())
                shown += char(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            else
                shown += '?';
            // Skips the whole sequence, so one character yields one "?". If the text ends within a
            // sequence, i passes the end and the loop stops.
            i += length;
        }
        return shown;
    }

    // Held by reference, so the function table must outlive this object.
    Xlib& x_;
    Display* display_;
    XFontSet fontSet_ = nullptr;
    XFontStruct* font_ = nullptr;
    int ascent_ = 0;
    int height_ = 0;
};

// Words put on lines no wider than `limit`; a paragraph break ("\n\n") is
// kept as an empty line.
std::vector<std::string> wrapped(const std::string& message, const Text& text, int limit) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= message.size()) {
        // When no newline is left, min() turns npos into the end of the message, and start then
        // passes the size and ends the loop. For "a\n\nb" the paragraphs are "a", "" and "b", the
        // empty one becoming the blank line.
        const std::size_t end = std::min(message.find('\n', start), message.size());
        const std::string paragraph = message.substr(start, end - start);
        std::string line;
        std::size_t word = 0;
        while (word < paragraph.size()) {
            const std::size_t next = std::min(paragraph.find(' ', word), paragraph.size());
            const std::string nextWord = paragraph.substr(word, next - word);
            const std::string longer = line.empty() ? nextWord : line + " " + nextWord;
            // A line is closed when the next word would make it too wide. A word that is too wide
            // by itself, such as a long file name, is put on a line of its own uncut; showWindow
            // widens the window to fit it.
            if (!line.empty() && text.width(longer) > limit) {
                lines.push_back(line);
                line = nextWord;
            } else {
                line = longer;
            }
            word = next + 1;
        }
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Shows the explanation in a window until it is dismissed (OK, Return,
// Escape, or closing the window). False when there is no display to show it on.
bool showWindow(const std::string& message) {
    const char* displayName = std::getenv("DISPLAY");
    // Without a display named in the environment, libX11 is not even loaded.
    if (!displayName || !*displayName) return false;
    Library library("libX11.so.6");
    Xlib x{};
    if (!x.load(library)) return false;
    Display* display = x.XOpenDisplay(nullptr);
    if (!display) return false;
    bool shown = false;
    {
        // The enclosing block ends this object's life before XCloseDisplay below, because its
        // destructor still needs the display to free the fonts.
        Text text(x, display);
        if (text.usable()) {
            // DefaultScreen, RootWindow and the two pixel names are macros that read the display
            // structure, so they need no entry in the function table.
            const int screen = DefaultScreen(display);
            const unsigned long black = BlackPixel(display, screen), white = WhitePixel(display, screen);
            const int limit = text.width(std::string(kWrapColumns, 'n'));
            const std::vector<std::string> lines = wrapped(message, text, limit);
            // One pixel more than the heading's width, for its second strike one pixel to the
            // right.
            int contentWidth = text.width(kTitle) + 1;
            for (const auto& l : lines) contentWidth = std::max(contentWidth, text.width(l));
            const std::string ok = "OK";
            // With "OK" 14 pixels wide the sum is 14 + 40 = 54, so the minimum of 80 applies.
            const int buttonWidth = std::max(text.width(ok) + 4 * kButtonPadding, 80);
            const int buttonHeight = text.height() + kButtonPadding;
            const int width = contentWidth + 2 * kMargin;
            // From here the parts are stacked downwards. With a font height of 14 and six lines,
            // the text starts at 20 + 14 + 10 = 44, the button at 44 + 6 * 18 + 10 = 162, and the
            // window is 162 + 24 + 20 = 206 high.
            const int textTop = kMargin + text.height() + kParagraphGap;
            const int buttonTop = textTop + int(lines.size()) * (text.height() + kLineGap) + kParagraphGap;
            const int height = buttonTop + buttonHeight + kMargin;
            const int buttonLeft = width - kMargin - buttonWidth;

            // The white background is painted by the server whenever a part is uncovered, so the
            // drawing code below puts down black alone.
            const Window window = x.XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(width),
                                                        unsigned(height), 1, black, white);
            x.XStoreName(display, window, kTitle);
            // Sets the title a second time as UTF-8, in the property that current window managers
            // prefer. At format 8 the length counts bytes.
            x.XChangeProperty(display, window, x.XInternAtom(display, "_NET_WM_NAME", False),
                              x.XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(kTitle), int(std::strlen(kTitle)));
            XSizeHints hints{};
            // Equal smallest and largest sizes tell the window manager not to offer resizing. The
            // layout is computed once and the event loop does not react to a new size.
            hints.flags = PMinSize | PMaxSize;
            hints.min_width = hints.max_width = width;
            hints.min_height = hints.max_height = height;
            x.XSetWMNormalHints(display, window, &hints);
            // With this protocol registered, closing the window arrives as a ClientMessage that
            // ends the loop. Without it, the window manager would cut the connection, and Xlib
            // would end the process.
            Atom deleteWindow = x.XInternAtom(display, "WM_DELETE_WINDOW", False);
            x.XSetWMProtocols(display, window, &deleteWindow, 1);
            // Chosen before the window is mapped, so that the first Expose is not missed.
            // ClientMessage needs no mask.
            x.XSelectInput(display, window, ExposureMask | KeyPressMask | ButtonPressMask);
            GC gc = x.XCreateGC(display, window, 0, nullptr);
            x.XMapRaised(display, window);
            // From here on the user has been told, so main writes nothing to standard error.
            shown = true;

            for (bool done = false; !done;) {
                XEvent event;
                x.XNextEvent(display, &event);
                switch (event.type) {
                    case Expose:
                        // count says how many more Expose events follow. Waiting for 0 draws the
                        // whole window once for each series; the break leaves the switch, not the
                        // loop.
                        if (event.xexpose.count != 0) break;
                        x.XSetForeground(display, gc, black);
                        // The heading, made bold by striking it twice.
                        text.draw(window, gc, kMargin, kMargin + text.ascent(), kTitle);
                        text.draw(window, gc, kMargin + 1, kMargin + text.ascent(), kTitle);
                        for (std::size_t i = 0; i < lines.size(); ++i)
                            text.draw(window, gc, kMargin, textTop + int(i) * (text.height() + kLineGap) + text.ascent(),
                                      lines[i]);
                        x.XDrawRectangle(display, window, gc, buttonLeft, buttonTop, unsigned(buttonWidth),
                                         unsigned(buttonHeight));
                        // A second frame one pixel further in, and two pixels smaller each way,
                        // makes the border two pixels thick.
                        x.XDrawRectangle(display, window, gc, buttonLeft + 1, buttonTop + 1, unsigned(buttonWidth - 2),
                                         unsigned(buttonHeight - 2));
                        // Centred across: in a button of 80, a label of 14 starts 33 pixels in.
                        // Half of the padding goes above the text, the other half below.
                        text.draw(window, gc, buttonLeft + (buttonWidth - text.width(ok)) / 2,
                                  buttonTop + kButtonPadding / 2 + text.ascent(), ok);
                        break;
                    case ButtonPress:
                        // A press of any mouse button inside the rectangle is enough, without
                        // waiting for the release. The right and bottom edges are exclusive.
                        done = event.xbutton.x >= buttonLeft && event.xbutton.x < buttonLeft + buttonWidth &&
                               event.xbutton.y >= buttonTop && event.xbutton.y < buttonTop + buttonHeight;
                        break;
                    case KeyPress: {
                        // Index 0 is the key's unshifted symbol, so Shift or Caps Lock makes no
                        // difference.
                        const KeySym key = x.XLookupKeysym(&event.xkey, 0);
                        done = key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space;
                        break;
                    }
                    case ClientMessage:
                        // Other client messages are ignored: only the registered close request
                        // ends the loop.
                        done = Atom(event.xclient.data.l[0]) == deleteWindow;
                        break;
                    default: break;
                }
            }
            x.XFreeGC(display, gc);
            x.XDestroyWindow(display, window);
        }
    }
    // Also reached when no font could be loaded. shown is then still false, and the message goes
    // to standard error.
    x.XCloseDisplay(display);
    return shown;
}

}  // namespace

int main() {
    try {
        const std::string wrapper = wrapperPath();
        // Each way of answering is tried only after the one before it has failed: the running
        // application, the window, standard error.
        if (!askTamoToOpen(wrapper)) {
            const std::string message = explanation(displayNameOf(wrapper));
            // The message is an argument and not the format, so a percent sign in a file name is
            // printed as it stands.
            if (!showWindow(message)) std::fprintf(stderr, "%s\n\n%s", kTitle, message.c_str());
        }
    } catch (const std::exception& e) {
        // An exception, for instance for lack of memory, is reported here and does not change the
        // exit status.
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 0;
}
