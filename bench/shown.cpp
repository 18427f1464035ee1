// How long a program takes from its start until its window is shown: starts
// the program, waits for the X server to map a top-level window whose title
// holds the caption, prints the milliseconds in between, and ends the
// program. For the window-start comparisons of bench/compare.sh.
//   korvath_shown CAPTION PROGRAM [ARGUMENT...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The window's title: _NET_WM_NAME (UTF-8) or WM_NAME.
std::string Title(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &items, &left, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), items);
        XFree(data);
    }
    if (title.empty()) {
        XTextProperty name{};
        if (XGetWMName(display, window, &name) != 0 && name.value != nullptr) {
            title.assign(reinterpret_cast<const char*>(name.value), name.nitems);
            XFree(name.value);
        }
    }
    return title;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "uso: korvath_shown TITOLO PROGRAMMA [ARGOMENTI...]\n");
        return 2;
    }
    const std::string caption = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "korvath_shown: nessuno schermo\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto start = std::chrono::steady_clock::now();
    const pid_t program = fork();
    if (program == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int result = 1;
    const int connection = ConnectionNumber(display);
    for (;;) {
        if (XPending(display) == 0) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(connection, &ready);
            timeval wait{60, 0};
            if (select(connection + 1, &ready, nullptr, nullptr, &wait) <= 0) {
                std::fprintf(stderr, "korvath_shown: nessuna finestra \"%s\" in 60 s\n", caption.c_str());
                break;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify)
            continue;
        // The title may come a moment after the window: read it now.
        if (Title(display, event.xmap.window).find(caption) == std::string::npos)
            continue;
        const auto shown = std::chrono::steady_clock::now();
        std::printf("%.3f\n", std::chrono::duration<double, std::milli>(shown - start).count());
        result = 0;
        break;
    }
    kill(program, SIGTERM);
    waitpid(program, nullptr, 0);
    XCloseDisplay(display);
    return result;
}
