#include <malloc.h>

#include <csignal>
#include <iostream>

#include "standardinput.h"
#include "streamdriver.h"

int main(int argc, char** argv) {
  // A reader that goes away must show up as a failed write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  // Every segment's buffers are the same size as the last one's: keep freed
  // memory in the heap for the next segment instead of handing it back to the
  // system and faulting it in again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  TonveraCli::DescriptorInputBuffer input(0);
  std::istream in(&input);
  return TonveraCli::runStreamDriver(argc, argv, in, std::cout, std::cerr);
}
