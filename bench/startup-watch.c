// Start-up watcher for bench/startup.
//
//   startup-watch run TIMEOUT_MS -- COMMAND [ARGS...]
//     Starts COMMAND and grabs the whole X screen every 10 ms (shared memory) until a frame
//     shows drawn content. Prints one line "pid=P paint_ms=A content_ms=B" (-1 for what never
//     came), then waits for COMMAND to end so the caller can stop it by its pid.
//   startup-watch focus | blur
//     Gives the keyboard focus to the largest top-level window, or takes it from every window.
//
// The screen must start black (Xvfb -br). A frame is painted once at least 200x200 pixels are
// not black; it shows content once, inside the painted area, at least 1% of the pixels differ
// clearly from its most common colour (text, pictures, controls: more than a plain ground
// with a small logo).
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A busy server may turn a connection away for a moment.
static Display* open_display(void) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    Display* dpy = XOpenDisplay(NULL);
    if (dpy) return dpy;
    usleep(100 * 1000);
  }
  return NULL;
}

static Window largest_toplevel(Display* dpy) {
  Window root = DefaultRootWindow(dpy), parent, *children = NULL, best = None;
  unsigned int count = 0;
  long best_area = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &count)) return None;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable || a.class != InputOutput) continue;
    const long area = (long)a.width * a.height;
    if (area > best_area) best_area = area, best = children[i];
  }
  if (children) XFree(children);
  return best;
}

static int set_focus(int focus) {
  Display* dpy = open_display();
  if (!dpy) return fprintf(stderr, "cannot open display\n"), 2;
  if (focus) {
    Window w = largest_toplevel(dpy);
    if (w == None) return fprintf(stderr, "no window\n"), 1;
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    XWarpPointer(dpy, None, w, 0, 0, 0, 0, a.width / 2, a.height / 2);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  } else {
    const Screen* s = DefaultScreenOfDisplay(dpy);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, s->width - 1, s->height - 1);
    XSetInputFocus(dpy, None, RevertToNone, CurrentTime);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}

// Most common colour among the non-black pixels sampled on a 2-pixel grid, by an open hash.
#define SLOTS (1u << 16)
static uint32_t keys[SLOTS], counts[SLOTS];

typedef struct {
  long painted, differing;
} FrameFacts;

static FrameFacts inspect(const XImage* img) {
  memset(counts, 0, sizeof counts);
  long painted = 0;
  uint32_t best = 0, best_count = 0;
  for (int y = 0; y < img->height; y += 2) {
    const uint32_t* row = (const uint32_t*)(img->data + (long)y * img->bytes_per_line);
    for (int x = 0; x < img->width; x += 2) {
      const uint32_t p = row[x] & 0xffffff;
      if (p == 0) continue;
      ++painted;
      uint32_t h = (p * 2654435761u) >> 16;
      while (counts[h] && keys[h] != p) h = (h + 1) & (SLOTS - 1);
      keys[h] = p;
      if (++counts[h] > best_count) best_count = counts[h], best = p;
    }
  }
  long differing = 0;
  const int br = best >> 16 & 255, bg = best >> 8 & 255, bb = best & 255;
  for (int y = 0; y < img->height; y += 2) {
    const uint32_t* row = (const uint32_t*)(img->data + (long)y * img->bytes_per_line);
    for (int x = 0; x < img->width; x += 2) {
      const uint32_t p = row[x] & 0xffffff;
      if (p == 0) continue;
      const int d = abs((int)(p >> 16 & 255) - br) + abs((int)(p >> 8 & 255) - bg) + abs((int)(p & 255) - bb);
      if (d > 48) ++differing;
    }
  }
  // Samples cover one pixel in four.
  return (FrameFacts){painted * 4, differing * 4};
}

static int run(long timeout_ms, char** command) {
  Display* dpy = open_display();
  if (!dpy) return fprintf(stderr, "cannot open display\n"), 2;
  const int screen = DefaultScreen(dpy);
  const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
  if (!XShmQueryExtension(dpy) || DefaultDepth(dpy, screen) != 24) return fprintf(stderr, "need XShm at depth 24\n"), 2;
  XShmSegmentInfo shm;
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, NULL, &shm, width, height);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * img->height, IPC_CREAT | 0600);
  shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(dpy, &shm);
  shmctl(shm.shmid, IPC_RMID, NULL);

  const double start = now_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(command[0], command);
    perror(command[0]);
    _exit(127);
  }
  double paint = -1, content = -1;
  while (content < 0 && now_ms() - start < timeout_ms) {
    const double tick = now_ms();
    XShmGetImage(dpy, DefaultRootWindow(dpy), img, 0, 0, AllPlanes);
    const double grabbed = now_ms();
    const FrameFacts f = inspect(img);
    if (paint < 0 && f.painted >= 200 * 200) paint = grabbed - start;
    if (paint >= 0 && f.differing * 100 >= f.painted) content = grabbed - start;
    if (waitpid(pid, NULL, WNOHANG) == pid) break;
    const double rest = 10 - (now_ms() - tick);
    if (rest > 0) usleep((useconds_t)(rest * 1000));
  }
  printf("pid=%d paint_ms=%.0f content_ms=%.0f\n", (int)pid, paint, content);
  fflush(stdout);
  XShmDetach(dpy, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(dpy);
  int status = 0;
  waitpid(pid, &status, 0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && !strcmp(argv[1], "focus")) return set_focus(1);
  if (argc == 2 && !strcmp(argv[1], "blur")) return set_focus(0);
  if (argc >= 5 && !strcmp(argv[1], "run") && !strcmp(argv[3], "--")) return run(atol(argv[2]), argv + 4);
  fprintf(stderr, "usage: %s run TIMEOUT_MS -- COMMAND... | focus | blur\n", argv[0]);
  return 2;
}
