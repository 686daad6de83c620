// A lower layer's header.
#pragma once

int clip_length();
