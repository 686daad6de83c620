// A higher layer's header.
#pragma once

int table_size();
