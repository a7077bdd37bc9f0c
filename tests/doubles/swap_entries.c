// swap_entries A B SECONDS: exchanges the entries A and B (renameat2 with
// RENAME_EXCHANGE) again and again, two exchanges at a time, so that it
// always stops with both where they were: when it is sent SIGTERM, after
// SECONDS, or after a million pairs, whichever comes first. Prints the number
// of exchanges made and exits 0, or 1 when an exchange failed. The tests run
// it as another user, as someone who owns a device and swaps its entries
// while a command works on it.
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static volatile sig_atomic_t stop = 0;

static void noteStop(int signal) {
  (void)signal;
  stop = 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: swap_entries A B SECONDS\n");
    return 2;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = noteStop;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGALRM, &action, NULL);
  alarm((unsigned)atoi(argv[3]));
  long exchanges = 0;
  for (long pair = 0; pair < 1000000 && !stop; ++pair) {
    for (int i = 0; i < 2; ++i) {
      if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
        perror("renameat2");
        printf("%ld\n", exchanges);
        return 1;
      }
      ++exchanges;
    }
  }
  printf("%ld\n", exchanges);
  return 0;
}
