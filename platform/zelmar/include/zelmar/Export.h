#pragma once

// zelmar is shared by the host and every plug-in: its types must keep default
// visibility even inside plug-ins compiled with -fvisibility=hidden, so that
// dynamic_cast and exception matching work across the library boundary.
#define ZELMAR_API __attribute__((visibility("default")))
