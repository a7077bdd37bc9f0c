#include <cstdio>

int main() {
  std::fputs("kbmigrate: not built yet\n", stderr);
  return 2;
}
