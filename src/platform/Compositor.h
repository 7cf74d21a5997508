#pragma once

namespace pelmar::Compositor {

// Whether a compositing manager runs on the default screen, so that windows
// with an alpha channel show what lies beneath them.
bool running();

}  // namespace pelmar::Compositor
