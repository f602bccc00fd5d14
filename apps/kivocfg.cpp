// kivocfg: the full-screen editor of kivo.cfg.
#include <cstdio>

int main() {
  std::puts("KIVOCFG - v1.33");
  return 0;
}
