// A lower layer's source that includes a header of a higher layer.
#include "commands/table.hpp"

int reaches_up() {
  return table_size();
}
