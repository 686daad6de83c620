// The Velora executable.
#include "lib.hpp"

int main(int argc, char** argv) {
  return velora::run(argc, argv);
}
