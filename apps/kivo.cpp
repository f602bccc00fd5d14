// kivo: the door program.
#include <cstdio>

int main() {
  std::puts("KIVO - v1.33");
  return 0;
}
