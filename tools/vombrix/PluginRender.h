#pragma once

#include <string>
#include <vector>

// `vombrix render --plugin ...`: the same render through the Tromlek plug-in processor, as a host
// drives it (tromlek-render, built with the plug-in). The arguments are the render command's,
// "--plugin" among them; the result is the exit status.
int renderThroughPlugin(const std::vector<std::string>& args);
