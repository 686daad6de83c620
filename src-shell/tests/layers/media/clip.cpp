/*
 * Supplies the fixed length, 2, that the commands layer passes on.
 */
#include "media/clip.hpp"

int clip_length() {
  return 2;
}
