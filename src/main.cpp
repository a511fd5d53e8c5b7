#include <cstdio>

// Until the desktop shell exists, the program only names itself.
int main() {
  std::printf("Zerbanix Mail %s\n", ZX_VERSION);
  return 0;
}
