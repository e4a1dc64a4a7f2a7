// Runs the HTTP front end alone (no database) for the benchmark: zen-bench-http PORT ROOT.
// Prints "listening on PORT" once the workers accept, and stops cleanly on SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "front/http_front.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT ROOT\n", argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the workers inherit the mask

  zentavo::HttpFront server;
  server.ServerStart(std::atoi(argv[1]), argv[2]);
  if (!server.Active()) {
    std::fprintf(stderr, "cannot listen on port %s\n", argv[1]);
    return 1;
  }
  std::printf("listening on %u\n", server.Port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  server.ServerStop();
  return 0;
}
