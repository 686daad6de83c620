/*
 * Gets the table's size by calling down into the media layer.
 */
#include "commands/table.hpp"

#include "media/clip.hpp"

int table_size() {
  return clip_length();
}
