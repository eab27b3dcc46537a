// Another X client that drops a link onto a window, as a file manager or a
// browser does when the user lets go of a dragged link over it: the XDND
// exchange itself (enter, position, the target's status, drop, the target's
// conversion of the selection, finished), spoken directly so that no pointer
// and no timing of mouse moves are involved.
//
//   ostrel_link_dropper WINDOW ROOT_X ROOT_Y URI
//
// Prints one line per step the target took ("accepted", "sent <type>",
// "finished") or what it did instead ("refused", "no answer"); exits 0 once the
// target has finished the drop, 1 otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display* display = nullptr;
Window self = 0;
Window target = 0;

Atom atom(const char* name) { return XInternAtom(display, name, False); }

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void send(const char* type, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = display;
  e.xclient.window = target;
  e.xclient.message_type = atom(type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(self);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &e);
  XFlush(display);
}

// The next event, or false once `deadline` has passed.
bool next_event(XEvent* e, std::chrono::steady_clock::time_point deadline) {
  while (!XPending(display)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
  XNextEvent(display, e);
  return true;
}

// A timestamp from the server, for the selection and the messages.
Time server_time() {
  XSelectInput(display, self, PropertyChangeMask);
  XChangeProperty(display, self, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  do XWindowEvent(display, self, PropertyChangeMask, &e);
  while (e.type != PropertyNotify);
  return e.xproperty.time;
}

void answer(const XSelectionRequestEvent& request, const std::string& uri_list) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = request.property == None ? request.target : request.property;
  if (request.target == atom("TARGETS")) {
    Atom offered[] = {atom("text/uri-list"), atom("TARGETS")};
    XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 2);
  } else if (request.target == atom("text/uri-list")) {
    XChangeProperty(display, request.requestor, reply.property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uri_list.data()), static_cast<int>(uri_list.size()));
  } else {
    reply.property = None;
  }
  char* name = XGetAtomName(display, request.target);
  say(std::string(reply.property == None ? "declined " : "sent ") + (name ? name : "?"));
  XFree(name);
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  display = XOpenDisplay(nullptr);
  if (!display) return 2;
  target = std::strtoul(argv[1], nullptr, 0);
  const long x = std::atol(argv[2]);
  const long y = std::atol(argv[3]);
  const std::string uri_list = std::string(argv[4]) + "\r\n";
  self = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Time time = server_time();
  XSetSelectionOwner(display, atom("XdndSelection"), self, time);
  if (XGetSelectionOwner(display, atom("XdndSelection")) != self) return 2;

  // Generous: the web view asks its page before it answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  send("XdndEnter", 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0);
  send("XdndPosition", 0, (x << 16) | y, static_cast<long>(time), static_cast<long>(atom("XdndActionCopy")));
  bool dropped = false;
  XEvent e;
  while (next_event(&e, deadline)) {
    if (e.type == SelectionRequest) {
      answer(e.xselectionrequest, uri_list);
      continue;
    }
    if (e.type != ClientMessage) continue;
    if (e.xclient.message_type == atom("XdndStatus") && !dropped) {
      if ((e.xclient.data.l[1] & 1) == 0) {
        say("refused");
        send("XdndLeave", 0, 0, 0, 0);
        return 1;
      }
      say("accepted");
      send("XdndDrop", 0, static_cast<long>(time), 0, 0);
      dropped = true;
    } else if (e.xclient.message_type == atom("XdndFinished")) {
      say("finished");
      return 0;
    }
  }
  say("no answer");
  return 1;
}
